// The second shell's task workbook (styled captions, borders, column widths) against its floor:
// the same cells written plainly with libxlsxwriter (a header row, then the rows), without the
// program's writer; 10,000 tasks as the data service returns them. The two alone, and side by
// side in one run (x = workbook / floor).
#include <benchmark/benchmark.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <QPdfWriter>

#include "beside_floor.h"
#include "suite/services/export_service.h"
#include "suite/services/pdf_report.h"

namespace {

using torva::suite::FieldMap;
using torva::suite::FieldMaps;

const char* const kTaskKeys[] = {"id",       "name",     "description", "start_date", "end_date",
                                 "progress", "priority", "machine",     "worker",     "status"};

const FieldMaps& tasks_of(int n) {
    static std::map<int, FieldMaps> cache;
    auto it = cache.find(n);
    if (it != cache.end()) return it->second;
    static const char* const statuses[] = {"Pending", "In Progress", "Completed", "On Hold"};
    static const char* const priorities[] = {"Low", "Medium", "High", "Critical"};
    FieldMaps tasks;
    tasks.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        std::string day = std::to_string(10 + i % 18);
        tasks.push_back(FieldMap{{"id", "0b9f6c1e-5d2a-4c8e-9f3b-" + std::to_string(100000000000LL + i)},
                                 {"name", "Task " + std::to_string(i)},
                                 {"description", i % 7 == 0 ? FieldMap() : FieldMap("Cut and weld frame part " + std::to_string(i))},
                                 {"start_date", "2025-03-" + day},
                                 {"end_date", "2025-04-" + day},
                                 {"progress", i % 101},
                                 {"priority", priorities[i % 4]},
                                 {"machine", "Machine " + std::to_string(i % 12)},
                                 {"worker", "Worker " + std::to_string(i % 40)},
                                 {"dependencies", FieldMap::array()},
                                 {"status", statuses[i % 4]},
                                 {"row_version", 0},
                                 {"created_at", "2025-01-01T00:00:00Z"},
                                 {"updated_at", "2025-01-01T00:00:00Z"}});
    }
    return cache.emplace(n, std::move(tasks)).first->second;
}

// The floor: the same cells written plainly with libxlsxwriter in its constant-memory mode (as
// the program's writer streams its rows), straight from the maps (a text as a string cell, a
// whole number as a number cell, anything else left empty).
void plain_task_workbook(const FieldMaps& tasks, const char* path) {
    static const char* const headers[] = {"Task ID",      "Task Name", "Description", "Start Date", "End Date",
                                          "Progress (%)", "Priority",  "Machine",     "Worker",     "Status"};
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;
    lxw_workbook* wb = workbook_new_opt(path, &options);
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    for (lxw_col_t c = 0; c < 10; ++c) worksheet_write_string(ws, 0, c, headers[c], nullptr);
    lxw_row_t row = 0;
    for (const FieldMap& t : tasks) {
        ++row;
        lxw_col_t col = 0;
        for (const char* key : kTaskKeys) {
            const FieldMap& v = t.at(key);
            if (v.is_string())
                worksheet_write_string(ws, row, col, v.get_ref<const std::string&>().c_str(), nullptr);
            else if (v.is_number_integer())
                worksheet_write_number(ws, row, col, static_cast<double>(v.get<long long>()), nullptr);
            ++col;
        }
    }
    if (workbook_close(wb) != LXW_NO_ERROR) throw std::runtime_error("the plain workbook was not written");
}

}  // namespace

static void BM_ExportTasksExcel(benchmark::State& state) {
    const FieldMaps& tasks = tasks_of(static_cast<int>(state.range(0)));
    torva::suite::ExportService svc;
    for (auto _ : state) benchmark::DoNotOptimize(svc.export_tasks_to_excel(tasks, "bench_tasks.xlsx"));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ExportTasksExcel)->Arg(10000)->Unit(benchmark::kMillisecond);

static void BM_ExportTasksPlainTableWriter(benchmark::State& state) {
    const FieldMaps& tasks = tasks_of(static_cast<int>(state.range(0)));
    for (auto _ : state) plain_task_workbook(tasks, "bench_tasks_plain.xlsx");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ExportTasksPlainTableWriter)->Arg(10000)->Unit(benchmark::kMillisecond);

// The task workbook beside its floor in the same run, taking turns going first.
static void BM_ExportTasksExcelBesideFloor(benchmark::State& state) {
    const FieldMaps& tasks = tasks_of(static_cast<int>(state.range(0)));
    torva::suite::ExportService svc;
    torva::bench::program_beside_floor(
        state, [&] { plain_task_workbook(tasks, "bench_tasks_plain.xlsx"); },
        [&] { benchmark::DoNotOptimize(svc.export_tasks_to_excel(tasks, "bench_tasks.xlsx")); });
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ExportTasksExcelBesideFloor)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond);

// The PDF table of the Gantt export: all fourteen task columns, so the table goes landscape at
// a smaller type, every row laid out line by line in its columns.
static void BM_ExportTasksPdf(benchmark::State& state) {
    const FieldMaps& tasks = tasks_of(static_cast<int>(state.range(0)));
    torva::suite::ExportService svc;
    for (auto _ : state) benchmark::DoNotOptimize(svc.export_to_pdf(tasks, "Production Schedule", "bench_tasks.pdf"));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ExportTasksPdf)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

namespace {

// Runs `plain` and `other` once an iteration, taking turns going first: the iteration's time
// is `other`'s, the counter "ratio" the median of its time over `plain`'s, and "plain_ms",
// "other_ms" their mean times.
template <class Plain, class Other>
void time_pair(benchmark::State& state, Plain&& plain, Other&& other) {
    std::vector<double> ratios;
    double plain_total = 0, other_total = 0;
    long long round = 0;
    for (auto _ : state) {
        double plain_s = 0, other_s = 0;
        torva::bench::taking_turns(
            round, [&] { plain_s = torva::bench::timed(plain); }, [&] { other_s = torva::bench::timed(other); });
        state.SetIterationTime(other_s);
        ratios.push_back(other_s / plain_s);
        plain_total += plain_s;
        other_total += other_s;
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["ratio"] = ratios[ratios.size() / 2];
    state.counters["plain_ms"] = plain_total * 1000.0 / static_cast<double>(state.iterations());
    state.counters["other_ms"] = other_total * 1000.0 / static_cast<double>(state.iterations());
}

// The PDF export of `plain` beside that of `other` (time_pair).
void export_pair(benchmark::State& state, const FieldMaps& plain, const FieldMaps& other) {
    torva::suite::ExportService svc;
    auto write = [&](const FieldMaps& rows, const char* file) {
        return [&svc, &rows, file] { benchmark::DoNotOptimize(svc.export_to_pdf(rows, "Production Schedule", file)); };
    };
    time_pair(state, write(plain, "bench_pair_plain.pdf"), write(other, "bench_pair_other.pdf"));
}

// One word of n letters, and the same letters in words of eight.
std::string one_word(std::size_t n) { return std::string(n, 'B'); }
std::string words_of_eight(std::size_t n) {
    std::string text(n, 'B');
    for (std::size_t i = 8; i < n; i += 9) text[i] = ' ';
    return text;
}

// The tasks with the task form's priorities ("🔴 High", "🟡 Medium", "🟢 Low") and statuses
// with their emoji ("⏳ Pending", "🔄 In Progress", "✅ Completed").
FieldMaps with_program_emoji(const FieldMaps& plain) {
    static const char* const priorities[] = {"🔴 High", "🟡 Medium", "🟢 Low"};
    static const char* const statuses[] = {"⏳ Pending", "🔄 In Progress", "✅ Completed"};
    FieldMaps emoji = plain;
    for (std::size_t i = 0; i < emoji.size(); ++i) {
        emoji[i]["priority"] = priorities[i % 3];
        emoji[i]["status"] = statuses[i % 3];
    }
    return emoji;
}

}  // namespace

// The same PDF table with the program's own emoji in every row (the task form's priorities
// "🔴 High", "🟡 Medium", "🟢 Low", statuses with "⏳", "✅"): each colour glyph drawn as an
// image over its text, and the characters beyond U+FFFF added to the text layer once the file
// is written. Each iteration writes the plain table, then the one with emoji; "ratio" is the
// median of the second's time over the first's.
static void BM_ExportTasksPdfWithEmoji(benchmark::State& state) {
    const FieldMaps& plain = tasks_of(static_cast<int>(state.range(0)));
    export_pair(state, plain, with_program_emoji(plain));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ExportTasksPdfWithEmoji)->Arg(1000)->UseManualTime()->Unit(benchmark::kMillisecond);

// A task whose description is one word of n letters (pasted whole, or from a sync file),
// against the same length broken by a blank every eight letters: the layout of a cell takes
// a time in line with its text, whatever its words. "ratio": the one word's time over the
// words'; bytes_per_second, the one word's letters a second, stays level from length to
// length.
static void BM_ExportPdfOneLongWord(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    FieldMaps words = {tasks_of(1).front()};
    FieldMaps word = words;
    word.front()["description"] = one_word(n);
    words.front()["description"] = words_of_eight(n);
    export_pair(state, words, word);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ExportPdfOneLongWord)
    ->Arg(50000)
    ->Arg(100000)
    ->Arg(200000)
    ->Arg(400000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The layout alone of the cell of BM_ExportPdfOneLongWord, as the table lays it out in a
// column an inch wide (its lines broken, every glyph placed), without the pages the PDF writer
// then builds around it: one word of n letters against the same length in words of eight.
// "ratio": the word's time over the words'; bytes_per_second, the word's letters a second,
// stays level from length to length.
static void BM_PdfLayoutOfOneLongWord(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::string word = one_word(n);
    const std::string words = words_of_eight(n);
    QPdfWriter device(QStringLiteral("bench_layout.pdf"));
    device.setResolution(1200);  // the PDF writer's
    auto lay_out = [&](const std::string& text) {
        return [&device, &text] {
            benchmark::DoNotOptimize(torva::suite::lay_out_pdf_values({{text, 1200.0}}, 1.0, device, false));
        };
    };
    time_pair(state, lay_out(words), lay_out(word));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PdfLayoutOfOneLongWord)
    ->Arg(50000)
    ->Arg(100000)
    ->Arg(200000)
    ->Arg(400000)
    ->Arg(800000)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// 10,000 tasks with three emoji a row against the same tasks without them, the pages drawn
// alike. With the second argument 0: the task form's priorities ("🔴 High", "🟡 Medium",
// "🟢 Low"), statuses ("⏳ Pending", "🔄 In Progress", "✅ Completed") and a machine
// ("🏭 Machine 3") of a dozen; 1: the priorities and statuses, and the task's own name
// ("Task 17 🔧"), a text no other row holds; 2: three texts of the row's own, its name
// ("🔧 Task 17"), its description over several lines ("Weld 🔥 frame part 17") and its
// worker ("👷 Worker 17"). "ratio": the time with emoji over the time without.
static void BM_ExportTasksPdfWithThreeEmoji(benchmark::State& state) {
    const FieldMaps& plain = tasks_of(static_cast<int>(state.range(0)));
    const long long kind = state.range(1);
    FieldMaps emoji = kind == 2 ? plain : with_program_emoji(plain);
    for (std::size_t i = 0; i < emoji.size(); ++i) {
        const std::string n = std::to_string(i);
        if (kind == 0) {
            emoji[i]["machine"] = "🏭 Machine " + std::to_string(i % 12);
        } else if (kind == 1) {
            emoji[i]["name"] = "Task " + n + " 🔧";
        } else {
            emoji[i]["name"] = "🔧 Task " + n;
            emoji[i]["description"] = "Weld 🔥 frame part " + n;
            emoji[i]["worker"] = "👷 Worker " + n;
        }
    }
    export_pair(state, plain, emoji);
    static const char* const labels[] = {"emoji in repeated values", "one emoji in each row's own name",
                                         "three emoji in texts of each row's own"};
    state.SetLabel(labels[kind]);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ExportTasksPdfWithThreeEmoji)
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Args({10000, 2})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
