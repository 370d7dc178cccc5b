#pragma once
// Test support: every test runs in a fresh temporary folder that is also the program's
// folder (database, config/, logs/), with the default language and currency.
#include <filesystem>
#include <string>

#include "plant/store/database.h"

namespace torva::testing {

// The current test's temporary folder.
std::filesystem::path test_dir();

// A fresh database file in the test's folder (a new file for each call with a new name).
plant::Database make_database(const std::string& name = "torva_clean.db");

// Reads a whole file as text.
std::string read_file(const std::filesystem::path& path);

// Writes `text` as the whole file, making its folder first.
void write_file(const std::filesystem::path& path, const std::string& text);

}  // namespace torva::testing
