/*
 * Formats moments with strftime patterns, in local time or UTC, and makes random version-4 UUID
 * text.
 */
#include "common/time_text.h"

#include <ctime>
#include <random>

namespace torva {

std::string format_local_time(const char* pattern, long long epoch_seconds) {
    std::time_t tt = static_cast<std::time_t>(epoch_seconds);
    std::tm tm{};
    // localtime_r fills the caller's tm rather than a shared one; strftime returns 0 when the
    // result exceeds 63 characters, which gives an empty string.
    localtime_r(&tt, &tm);
    char buf[64];
    std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    return std::string(buf, n);
}

static long long now_seconds() { return static_cast<long long>(std::time(nullptr)); }

std::string get_current_datetime_iso() { return format_local_time(DATETIME_FORMAT_ISO, now_seconds()); }
std::string get_current_datetime_utc_iso() {
    std::time_t tt = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[32];
    std::size_t n = std::strftime(buf, sizeof buf, DATETIME_FORMAT_ISO, &tm);
    return std::string(buf, n);
}
std::string get_current_date_iso() { return format_local_time(DATE_FORMAT_ISO, now_seconds()); }
std::string get_current_datetime_excel() { return format_local_time(DATETIME_FORMAT_EXCEL, now_seconds()); }

std::string new_uuid() {
    // One generator per thread, seeded once from random_device; two 64-bit draws fill the 16
    // bytes.
    thread_local std::mt19937_64 gen{std::random_device{}()};
    unsigned char b[16];
    for (int i = 0; i < 16; i += 8) {
        std::uint64_t r = gen();
        for (int k = 0; k < 8; ++k) b[i + k] = static_cast<unsigned char>(r >> (8 * k));
    }
    // Sets the version nibble to 4 and the top two bits of byte 8 to 10.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static const char* hex = "0123456789abcdef";
    std::string s;
    s.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give hex groups of 8-4-4-4-12, 36 characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
        s.push_back(hex[b[i] >> 4]);
        s.push_back(hex[b[i] & 0x0F]);
    }
    return s;
}

}  // namespace torva
