#pragma once
// Where the program keeps its files: the folder of the executable holds the database,
// config/ and logs/. Tests point it at a temporary folder of their own.
#include <filesystem>

namespace torva {

// The program's base folder (by default the folder that holds the running executable).
std::filesystem::path app_dir();
// Replaces the base folder for the rest of the process (used by tests and tools).
void set_app_dir(const std::filesystem::path& dir);

}  // namespace torva
