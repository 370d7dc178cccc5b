#pragma once
// The next free item code: "M" and at least five digits for a raw material (M00001),
// "FG" and at least five digits for a finished good (FG00001).
//
// The number is the largest among the codes that are exactly the prefix (same case) and
// ASCII digits, plus one; codes of any other form (MAT-7, m00009, M) take no part. Numbers
// are stepped as decimal text, so a code with a very long run of digits never overflows
// (M99999 gives M100000). The generator reserves nothing: the inserting caller meets the
// UNIQUE constraint on materials.code if another program copy took the same code first.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "plant/store/database.h"

namespace torva::plant {

class ItemCodeGenerator {
public:
    // Reads through the database, each query on its own connection (committed data only).
    explicit ItemCodeGenerator(const Database& db);
    // Reads on a connection the caller holds, so the items it has inserted in its open
    // transaction count too (an import that creates several items). The connection must
    // outlive the generator.
    explicit ItemCodeGenerator(Connection& conn);

    // The next free code for the prefix. With an empty prefix: the numbering of the codes
    // that are exactly six digits, written with at least six digits (000001).
    std::string generate_code(const std::string& prefix = "") const;
    // generate_code("M")
    std::string generate_material_code() const;
    // generate_code("FG")
    std::string generate_fg_code() const;

private:
    std::vector<Row> query(std::string_view sql, const Params& params) const;

    const Database* db_ = nullptr;
    Connection* conn_ = nullptr;
};

// Many codes of one prefix drawn on a connection that holds the write lock (an import that
// creates thousands of items): the generator's rule, with the largest number read from the
// database once and kept in memory. Every code the caller inserts afterwards must be passed to
// note_inserted, so the sequence counts it as the generator would.
class ItemCodeSequence {
public:
    ItemCodeSequence(Connection& conn, std::string prefix);

    // The next free code: the largest number plus one, stepped on while the code exists in the
    // database or `also_taken` says it is taken. Draws nothing: until note_inserted, the same
    // code comes again.
    std::string next(const std::function<bool(const std::string&)>& also_taken = {});
    // Counts an inserted code (of any form; only the prefix and digits take part).
    void note_inserted(std::string_view code);

    const std::string& prefix() const { return prefix_; }

private:
    Connection& conn_;
    std::string prefix_;
    bool loaded_ = false;
    std::string largest_;  // significant digits of the largest number, "" for none or zero
};

}  // namespace torva::plant
