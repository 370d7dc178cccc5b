// The report scheduler dialog's refresh without the scheduler's copies: the rows of the
// templates table and of the latest 50 jobs (each naming its template) set into their models.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "suite/models/report_models.h"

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
