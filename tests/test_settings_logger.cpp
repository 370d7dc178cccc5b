// The settings file and the log line format.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "plant/store/constants.h"
#include "common/error_trace.h"
#include "common/logger.h"
#include "plant/services/excel_service.h"
#include "xlsx/workbook.h"
#include "common/paths.h"
#include "plant/store/settings.h"
#include "test_env.h"

using namespace torva;
using namespace torva::plant;
namespace tt = torva::testing;

namespace {
// Creates the config folder first, because a test may start with none. The binary stream writes
// the text byte for byte, with no line-ending translation.
void write_settings(const std::string& text) {
    std::filesystem::create_directories(settings_path().parent_path());
    std::ofstream(settings_path(), std::ios::binary) << text;
}
}  // namespace

TEST(SettingsFile, LoadRules) {
    struct Case {
        const char* file;  // nullptr: no file
        const char* language;
        const char* currency;
    };
    // Each case has a missing file, a non-object top level (an array, null), unparsable text or a
    // null value, and each of these leaves both keys at the fallbacks "sr" and "RSD". Only a valid
    // text value overrides a fallback, and it does so per key.
    const Case cases[] = {
        {nullptr, "sr", "RSD"},
        {R"({"language": "en", "currency": "EUR"})", "en", "EUR"},
        {R"({"language": null, "currency": "USD"})", "sr", "USD"},
        {"[1]", "sr", "RSD"},
        {"null", "sr", "RSD"},
        {"{not json", "sr", "RSD"},
        {R"({"language": 5})", "sr", "RSD"},  // not a text: counts as absent where it is used
    };
    for (const auto& c : cases) {
        // Removing the file first keeps one case's file from reaching the next, so a nullptr case
        // really loads with no file.
        std::filesystem::remove(settings_path());
        if (c.file) write_settings(c.file);
        Settings s = load_settings();
        // A null char pointer cannot be streamed into the gtest message, so the label "no file"
        // names that case instead.
        EXPECT_EQ(settings_text(s, "language", "sr"), c.language) << (c.file ? c.file : "no file");
        EXPECT_EQ(settings_text(s, "currency", "RSD"), c.currency) << (c.file ? c.file : "no file");
    }
}

TEST(SettingsFile, SaveWritesFourLinesAndDropsKeysNotGiven) {
    write_settings(R"({"language": "de_de", "currency": "CHF", "extra": 1})");
    // Confirms the old file really held "extra", so its absence after the save comes from the save
    // itself.
    EXPECT_EQ(load_settings()["extra"], 1);
    Settings s = Settings::object();
    s["language"] = "en";
    s["currency"] = "EUR";
    ASSERT_TRUE(save_settings(s));
    // The saved form uses a two-space indent with language before currency and no newline after
    // the closing brace. Only keys in the map given are written, so "extra" from the old file is
    // gone.
    EXPECT_EQ(tt::read_file(settings_path()), "{\n  \"language\": \"en\",\n  \"currency\": \"EUR\"\n}");
    Settings chinese = Settings::object();
    chinese["language"] = "zh_cn";
    chinese["note"] = "简体";
    ASSERT_TRUE(save_settings(chinese));
    EXPECT_EQ(tt::read_file(settings_path()),
              "{\n  \"language\": \"zh_cn\",\n  \"currency\": \"RSD\",\n  \"note\": \"简体\"\n}");
    // Reading back with an empty fallback proves that "sr" came from the file written here, not
    // from the fallback.
    EXPECT_TRUE(save_settings());  // absent map: the defaults
    EXPECT_EQ(settings_text(load_settings(), "language", ""), "sr");
}

TEST(SettingsFile, FailedSaveKeepsTheOldFile) {
    write_settings(R"({"language": "en", "currency": "EUR"})");
    // The rename target is a non-empty folder in place of the temporary file's destination:
    // make config/app_settings.json unreplaceable by turning it into a folder with content.
    std::string before = tt::read_file(settings_path());
    std::filesystem::path blocked = tt::test_dir() / "blocked";
    // The "child" entry makes the folder non-empty, so the save can neither remove it nor rename
    // its temporary file onto it.
    std::filesystem::create_directories(blocked / "config" / "app_settings.json" / "child");
    // With the app folder moved, settings_path resolves inside "blocked", where the folder
    // occupies the settings file's place.
    set_app_dir(blocked);
    EXPECT_FALSE(save_settings(load_settings()));
    EXPECT_TRUE(std::filesystem::is_directory(blocked / "config" / "app_settings.json" / "child"));
    // Restores the app folder before the comparison, so settings_path points at the original file
    // again, which must be unchanged.
    set_app_dir(tt::test_dir());
    EXPECT_EQ(tt::read_file(settings_path()), before);
}

TEST(TimeStamps, FixedWidthLocalForms) {
    // Pinning TZ and calling tzset makes the local conversion deterministic. Daylight time applies
    // at this moment, UTC minus four hours, so 13:05:07 UTC reads 09:05:07.
    setenv("TZ", "America/New_York", 1);
    tzset();
    // 2025-03-14 09:05:07 in New York is 13:05:07 UTC.
    long long moment = 1741957507;
    // Every form keeps its leading zeros (09, 05, 07), so its width never depends on the value.
    EXPECT_EQ(format_local_time(DATETIME_FORMAT_ISO, moment), "2025-03-14T09:05:07Z");
    EXPECT_EQ(format_local_time(DATE_FORMAT_ISO, moment), "2025-03-14");
    EXPECT_EQ(format_local_time(DATETIME_FORMAT_EXCEL, moment), "20250314_090507");
    // Unsetting TZ keeps the zone from reaching later tests, and the current time is then checked
    // only by its shape.
    unsetenv("TZ");
    tzset();
    std::regex iso(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)");
    EXPECT_TRUE(std::regex_match(get_current_datetime_iso(), iso));
    // A version-4 shape in lowercase hex: the version digit is 4 and the variant digit is one of
    // 8, 9, a or b.
    std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(new_uuid(), uuid));
    EXPECT_NE(new_uuid(), new_uuid());
}

TEST(Logging, LineFormat) {
    // Level names are padded to eight characters so the source column lines up: "WARNING" gets one
    // space, while "CRITICAL" fills all eight. The source reads logger:function:line.
    EXPECT_EQ(format_log_line("2025-03-14 09:05:07", LogLevel::Warning, "torva", "load_data", 42, "Poruka"),
              "2025-03-14 09:05:07 | WARNING  | torva:load_data:42 | Poruka");
    EXPECT_EQ(format_log_line("t", LogLevel::Critical, "a", "f", 1, "m"), "t | CRITICAL | a:f:1 | m");
    // From a full signature text only the bare name is kept, dropping return type, namespaces,
    // parameters, template arguments and the lambda suffix. A constructor yields its class name,
    // and a lambda yields its enclosing function.
    EXPECT_EQ(function_name_of("void torva::plant::BOMTab::load_data()"), "load_data");
    EXPECT_EQ(function_name_of("torva::plant::Database::Database(std::optional<int>)"), "Database");
    EXPECT_EQ(function_name_of("int torva::x::run<int>(int) [with T = int]"), "run");
    EXPECT_EQ(function_name_of("torva::A::f()::<lambda()>"), "f");
}

// A text from outside (a template name, a file name) can never forge a record of its own.
TEST(Logging, ControlCharactersInAMessageAreEscaped) {
    // Each case pairs a raw message with its logged form. The loop checks the escape directly and
    // again inside a whole formatted line.
    const struct {
        std::string message, logged;
    } cases[] = {
        {"Report 'x'\n2025-01-01 00:00:00 | INFO     | torva:f:1 | forged", "Report 'x'\\n2025-01-01 00:00:00 | INFO     | torva:f:1 | forged"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {std::string("nul\0esc\x1b del\x7f", 13), "nul\\x00esc\\x1b del\\x7f"},
        {"nel\u0085 ls\u2028 ps\u2029", "nel\\u0085 ls\\u2028 ps\\u2029"},
        // The bidi controls, which reorder what a viewer shows of the rest of the line.
        {"Čelični lim \u202egpj.exe", "Čelični lim \\u202egpj.exe"},
        {"\u202a\u202b\u202c\u202d \u2066\u2067\u2068\u2069 \u200e\u200f\u061c",
         "\\u202a\\u202b\\u202c\\u202d \\u2066\\u2067\\u2068\\u2069 \\u200e\\u200f\\u061c"},
        // Their neighbours are printable and stay, as do letters and a sequence cut short.
        {"Čelični lim\u202f12\u2010\u2030 \u2065\u206a ž\u061b", "Čelični lim\u202f12\u2010\u2030 \u2065\u206a ž\u061b"},
        {"end \xe2\x80", "end \xe2\x80"},
        // A backslash is doubled: the two characters "\n" never read as an escaped line break.
        {"literal \\n, a line\nbreak", "literal \\\\n, a line\\nbreak"},
        {"C:\\plant\\x1b.csv \\", "C:\\\\plant\\\\x1b.csv \\\\"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_log_text(c.message), c.logged);
        EXPECT_EQ(format_log_line("t", LogLevel::Info, "a", "f", 1, c.message), "t | INFO     | a:f:1 | " + c.logged);
    }
    // Creates the logs folder up front so the logger can open torva.log inside it.
    std::filesystem::create_directories(app_dir() / "logs");
    get_logger("torva").warning("template\r\nforged line");
    std::string log = tt::read_file(app_dir() / "logs" / "torva.log");
    // A single newline in the file shows that the CR LF in the message did not split the record.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("template\\r\\nforged line\n"), std::string::npos) << log;
}

// Every part of every record goes through the one escape: a logger's name, the message, an
// error's message in its trace, and a trace handed over as lines. Read back line by line, the
// file holds the records written and their trace lines, and no control character at all.
TEST(Logging, NoPartOfARecordCanStartALineOfItsOwn) {
    std::filesystem::create_directories(app_dir() / "logs");
    // The forged text holds a CR LF followed by a complete fake record, plus an ANSI escape, other
    // line breakers, a tab and DEL. It is put into every part of a record in turn.
    const std::string forged = "mail.example.test\r\n2026-01-01 00:00:00 | INFO     | torva:forged:1 | FORGED \x1b[2J"
                               " nel\u0085 ls\u2028 tab\t del\x7f";
    // The logger name itself carries the forged text, yet the record still lands in torva.log, as
    // the search below shows.
    get_logger("ui.forged" + forged).warning("a name from outside");
    Logger& torva = get_logger("torva");
    torva.info("message " + forged);
    try {
        throw TracedError("traced " + forged);
    } catch (const std::exception& e) {
        torva.error("error " + forged, e);
    }
    try {
        throw std::runtime_error("plain " + forged);
    } catch (...) {
        torva.exception("caught " + forged);
    }
    const std::vector<std::string> lines = {"handed over " + forged, "  at frame " + forged};
    // Hands over an explicit trace as lines by pointer, and these are written as trace lines under
    // the record.
    torva.log(LogLevel::Error, "lines " + forged, std::source_location::current(), &lines);
    // The working program's own failure path, with a file name from outside.
    plant::ExcelService::log_failure("importing price list",
                                     xlsx::WorkbookError(xlsx::WorkbookError::Kind::NotFound, "No file " + forged));

    const std::string log = tt::read_file(app_dir() / "logs" / "torva.log");
    std::istringstream in(log);
    // A record line is a timestamp, the level, logger:function:line and the message, each part
    // separated by " | ".
    const std::regex record(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \| [A-Z]+ *\| [^|]+:\w+:\d+ \| .*)");
    // Trace lines are the header, indented frames, the handed-over lines, or a qualified type name
    // followed by ": " and its message.
    const std::regex trace_line(R"(Traceback \(most recent call first\):|  .*|handed over .*|[\w:]+: .*)");
    int records = 0;
    for (std::string line; std::getline(in, line);) {
        // getline strips the newline itself, so any byte below 0x20, or DEL, left in a line would
        // be an unescaped control character.
        for (unsigned char c : line) EXPECT_FALSE(c < 0x20 || c == 0x7f) << "a control byte in: " << line;
        EXPECT_EQ(line.find("\u0085"), std::string::npos) << line;
        EXPECT_EQ(line.find("\u2028"), std::string::npos) << line;
        // rfind from position 0 tests for a prefix: no line may begin with the forged timestamp.
        EXPECT_NE(line.rfind("2026-01-01 00:00:00", 0), 0u) << "a forged record: " << line;
        if (std::regex_match(line, record)) {
            ++records;
        } else {
            EXPECT_TRUE(std::regex_match(line, trace_line)) << "neither a record nor a trace line: " << line;
        }
    }
    // There are six records, one for each of the six logging calls above, including log_failure.
    EXPECT_EQ(records, 6) << log;
    EXPECT_NE(log.find("| WARNING  | ui.forgedmail.example.test\\r\\n2026-01-01 00:00:00 | INFO"), std::string::npos) << log;
    // The error's qualified type and escaped message follow on a line of their own, after the
    // record.
    EXPECT_NE(log.find("\ntorva::TracedError: traced mail.example.test\\r\\n2026-01-01 00:00:00 | INFO     | "
                       "torva:forged:1 | FORGED \\x1b[2J nel\\u0085 ls\\u2028 tab\\t del\\x7f\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\nstd::runtime_error: plain mail.example.test\\r\\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\ntorva::xlsx::WorkbookError: No file mail.example.test\\r\\n"), std::string::npos) << log;
}

TEST(Logging, EachRecordOnceInTheFileAppendedAfterOldLines) {
    std::filesystem::create_directories(app_dir() / "logs");
    // Seeding the file with "old line" checks that the logger appends rather than truncates.
    std::ofstream(app_dir() / "logs" / "torva.log") << "old line\n";
    Logger& a = get_logger("ui.bom_tab");
    Logger& b = get_logger("ui.bom_tab");
    // The same name returns the same logger object, not a second one.
    EXPECT_EQ(&a, &b);
    a.info("first");
    a.debug("dropped by the INFO level");
    get_logger("torva").warning("second");
    try {
        throw std::runtime_error("kaput");
    } catch (const std::exception& e) {
        b.error("failed", e);
    }
    std::string log = tt::read_file(app_dir() / "logs" / "torva.log");
    // The function shows as TestBody because a gtest TEST body is a method of that name, and the
    // record takes the caller's source location.
    std::regex line(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \| INFO     \| ui\.bom_tab:TestBody:\d+ \| first\n)");
    EXPECT_TRUE(std::regex_search(log, line)) << log;
    EXPECT_EQ(log.rfind("old line\n", 0), 0u);
    EXPECT_EQ(log.find("dropped"), std::string::npos);
    EXPECT_NE(log.find("| WARNING  | torva:"), std::string::npos);
    EXPECT_NE(log.find("| ERROR    | ui.bom_tab:"), std::string::npos);
    EXPECT_NE(log.find("std::runtime_error: kaput"), std::string::npos);
    // Exactly one line per record.
    std::size_t firsts = 0;
    // Counting every occurrence catches the same record reaching the file twice.
    for (std::size_t p = log.find("| first"); p != std::string::npos; p = log.find("| first", p + 1)) ++firsts;
    EXPECT_EQ(firsts, 1u);
}
