// The report scheduler dialog's refresh without the scheduler's copies: the rows of the
// templates table and of the latest 50 jobs (each naming its template) set into their models.
// And the scheduler's own read of its files before each answer: unchanged (the bytes compared
// with those last read) and rewritten by another copy (read anew).
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "suite/models/report_models.h"
#include "suite/services/credential_store.h"
#include "suite/services/report_scheduler.h"

namespace {

using namespace torva::suite;

std::vector<ReportTemplate> bench_templates(int n) {
    std::vector<ReportTemplate> out;
    for (int i = 0; i < n; ++i) {
        ReportTemplate t;
        t.id = "template_" + std::to_string(i);
        t.name = "Report " + std::to_string(i);
        t.frequency = static_cast<ReportFrequency>(i % 4);
        t.format = static_cast<ReportFormat>(i % 3);
        t.recipients = {"a@plant.example", "b@plant.example"};
        t.enabled = i % 2 == 0;
        if (i % 3) t.next_run = "2024-05-07T07:08:09";
        out.push_back(std::move(t));
    }
    return out;
}

std::vector<ReportJob> bench_jobs(int n, int templates) {
    const char* statuses[] = {JOB_COMPLETED, JOB_FAILED, JOB_RUNNING, JOB_PENDING};
    std::vector<ReportJob> out;
    for (int i = 0; i < n; ++i) {
        ReportJob j;
        j.id = "job_" + std::to_string(i);
        j.template_id = "template_" + std::to_string(i * 7 % (templates + 5));  // some templates gone
        j.status = statuses[i % 4];
        j.started_at = "2024-05-06T07:08:09";
        j.file_path = "exports/report_" + std::to_string(i) + ".xlsx";
        out.push_back(std::move(j));
    }
    return out;
}

}  // namespace

static void BM_ReportDialogTables(benchmark::State& state) {
    const int templates = static_cast<int>(state.range(0));
    const auto t = bench_templates(templates);
    const auto j = bench_jobs(50, templates);
    TemplateTableModel template_model;
    JobTableModel job_model;
    for (auto _ : state) {
        template_model.set_rows(template_rows_from(t));
        job_model.set_rows(job_rows_from(j, t));
        benchmark::DoNotOptimize(job_model.rowCount());
    }
}
BENCHMARK(BM_ReportDialogTables)->Arg(3)->Arg(500)->Unit(benchmark::kMicrosecond);

namespace {

// A scheduler in a folder of its own whose jobs file holds `jobs` finished jobs.
struct SchedulerFolder {
    explicit SchedulerFolder(int jobs) : previous(std::filesystem::current_path()) {
        std::filesystem::current_path(dir.path().toStdString());
        std::filesystem::create_directories("config");
        FieldMap list = FieldMap::array();
        for (const auto& j : bench_jobs(jobs, 3)) list.push_back(j.to_json());
        jobs_text = list.dump(2, ' ', true);
        std::ofstream(REPORT_JOBS_FILE) << jobs_text;
        ReportSchedulerOptions o;
        o.credentials = std::make_shared<MemoryCredentialStore>();
        scheduler = std::make_unique<ReportScheduler>(o);
    }
    ~SchedulerFolder() {
        scheduler.reset();
        std::filesystem::current_path(previous);
    }
    QTemporaryDir dir;
    std::filesystem::path previous;
    std::string jobs_text;
    std::unique_ptr<ReportScheduler> scheduler;
};

}  // namespace

static void BM_SchedulerJobsUnchanged(benchmark::State& state) {
    SchedulerFolder folder(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(folder.scheduler->get_jobs().size());
}
BENCHMARK(BM_SchedulerJobsUnchanged)->Arg(50)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

static void BM_SchedulerJobsWrittenByAnotherCopy(benchmark::State& state) {
    SchedulerFolder folder(static_cast<int>(state.range(0)));
    // Another copy's writes: the same jobs, the first one's status changed back and forth.
    std::string changed = folder.jobs_text;
    changed.replace(changed.find("\"COMPLETED\""), 11, "\"FAILED\"");
    const std::string* texts[] = {&changed, &folder.jobs_text};
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream(REPORT_JOBS_FILE, std::ios::trunc) << *texts[n++ % 2];
        state.ResumeTiming();
        benchmark::DoNotOptimize(folder.scheduler->get_jobs().size());
    }
}
BENCHMARK(BM_SchedulerJobsWrittenByAnotherCopy)->Arg(50)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
