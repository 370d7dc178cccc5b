#pragma once
// The next free item code: "M" and at least five digits for a raw material (M00001),
// "FG" and at least five digits for a finished good (FG00001).
//
// The number is the largest among the codes that are exactly the prefix (same case) and
// ASCII digits, plus one; codes of any other form (MAT-7, m00009, M) take no part. Numbers
// are stepped as decimal text, so a code with a very long run of digits never overflows
// (M99999 gives M100000). The generator reserves nothing: the inserting caller meets the
// UNIQUE constraint on materials.code if another program copy took the same code first.
#include <string>
#include <vector>

#include "core/database.h"

namespace torva {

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

}  // namespace torva
