/*
 * Reads and writes the JSON settings file. load_settings starts from the defaults, overlays the
 * file's non-null keys, and falls back to the defaults on any problem. save_settings writes the
 * defaults overlaid with the given map to a temporary file named with the process id, then renames
 * it over the old file, so the old file is replaced only by a complete one.
 */
#include "plant/store/settings.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/paths.h"

namespace torva::plant {

Settings default_settings() {
    Settings s = Settings::object();
    s["language"] = "sr";
    s["currency"] = "RSD";
    return s;
}

std::filesystem::path settings_path() { return app_dir() / "config" / "app_settings.json"; }

// Copies each non-null key of extra over base. A null value keeps base's value; for example,
// {"language": null} leaves "sr".
static void overlay(Settings& base, const Settings& extra) {
    for (auto it = extra.begin(); it != extra.end(); ++it)
        if (!it.value().is_null()) base[it.key()] = it.value();
}

Settings load_settings() {
    Settings result = default_settings();
    try {
        auto path = settings_path();
        if (!std::filesystem::exists(path)) return result;
        std::ifstream in(path, std::ios::binary);
        // A file that exists but cannot be opened gives the defaults.
        if (!in) return default_settings();
        std::stringstream buf;
        buf << in.rdbuf();
        Settings doc = Settings::parse(buf.str());
        // A falsy document (null, false, 0, "", [], {}) counts as an empty object.
        bool falsy = doc.is_null() || (doc.is_boolean() && !doc.get<bool>()) ||
                     (doc.is_number() && doc.get<double>() == 0) || (doc.is_string() && doc.get<std::string>().empty()) ||
                     ((doc.is_array() || doc.is_object()) && doc.empty());
        if (falsy) return result;
        // A non-empty array, nonzero number, true or non-empty text is not a settings map, so only
        // the defaults come back.
        if (!doc.is_object()) return default_settings();
        overlay(result, doc);
        return result;
    } catch (...) {
        return default_settings();
    }
}

bool save_settings(const std::optional<Settings>& settings) {
    try {
        auto path = settings_path();
        std::filesystem::create_directories(path.parent_path());
        Settings out = default_settings();
        if (settings && settings->is_object()) overlay(out, *settings);
        std::string text = out.dump(2);
        auto tmp = path;
        // The process id keeps two running copies of the program from writing the same temporary
        // file.
        tmp += ".tmp" + std::to_string(::getpid());
        {
            std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
            if (!f) return false;
            f << text;
            f.flush();
            if (!f) {
                f.close();
                std::filesystem::remove(tmp);
                return false;
            }
        }
        std::error_code ec;
        std::filesystem::rename(tmp, path, ec);
        if (ec) {
            // The error_code overload keeps the cleanup from throwing, and the old settings file
            // is left untouched.
            std::filesystem::remove(tmp, ec);
            return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

std::string settings_text(const Settings& s, const std::string& key, const std::string& fallback) {
    auto it = s.find(key);
    if (it == s.end() || !it->is_string()) return fallback;
    return it->get<std::string>();
}

}  // namespace torva::plant
