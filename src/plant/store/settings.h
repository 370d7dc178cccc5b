#pragma once
// The settings file config/app_settings.json: {"language": ..., "currency": ...}.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace torva::plant {

using Settings = nlohmann::ordered_json;

// {"language": "sr", "currency": "RSD"}
Settings default_settings();
// config/app_settings.json in the program's folder.
std::filesystem::path settings_path();

// The defaults overlaid with every non-null key of the file; the defaults alone when the file
// is missing, unreadable, not JSON or not an object. Never throws.
Settings load_settings();
// Writes the defaults overlaid with the map's non-null entries, atomically (a temporary file
// renamed over the old one). True when written; never throws.
bool save_settings(const std::optional<Settings>& settings = std::nullopt);

// A text setting, or `fallback` when the key is missing or not a text.
std::string settings_text(const Settings& s, const std::string& key, const std::string& fallback);

}  // namespace torva::plant
