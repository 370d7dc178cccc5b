// torva_bench: the program's benchmarks, run headless with the program's folder (database
// files, logs) in a temporary folder; the working folder stays the caller's, so relative
// paths such as --benchmark_out=result.json land where the caller expects them.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>

#include "common/paths.h"
#include "common/numeric_locale.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    torva::use_c_numeric_locale();
    QTemporaryDir dir;
    torva::set_app_dir(dir.path().toStdString());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
