#pragma once
// Benchmarks: a job's resident peak and time, measured in a forked child of its own, whose
// peak is reset just before the job, so nothing the benchmark process held counts.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

namespace torva::bench {

inline long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t len = std::strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, len, field) == 0) return std::strtol(line.c_str() + len + 1, nullptr, 10);
    return -1;
}

// The CPU seconds this process has used so far, all its threads (a busy machine lengthens the
// wall time, and this far less).
inline double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct ChildRun {
    double peak_mb = -1;   // the resident peak over what the child held before the job
    double kept_mb = -1;   // what stays resident after the job
    double hwm_mb = -1;    // the child's resident peak as a whole
    double seconds = 0;    // the job's wall time
    double cpu_seconds = 0;  // the job's CPU time
    double figure = 0;     // what the job answered
    bool failed = false;   // the job threw
    std::string message;   // its text
};

// Runs `job` in a child process; its answer becomes `figure`, an exception `failed`.
inline ChildRun run_in_child(const std::function<double()>& job) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
        const long base = status_kb("VmRSS:");
        ChildRun run;
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = process_cpu_seconds();
        try {
            run.figure = job();
        } catch (const std::exception& e) {
            run.failed = true;
            run.message = e.what();
        }
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        run.cpu_seconds = process_cpu_seconds() - cpu_start;
        const long hwm = status_kb("VmHWM:");
        run.peak_mb = static_cast<double>(hwm - base) / 1024.0;
        run.kept_mb = static_cast<double>(status_kb("VmRSS:") - base) / 1024.0;
        run.hwm_mb = static_cast<double>(hwm) / 1024.0;
        char head[256];
        std::snprintf(head, sizeof head, "%f %f %f %f %f %f %d ", run.peak_mb, run.kept_mb, run.hwm_mb, run.seconds,
                      run.cpu_seconds, run.figure, run.failed ? 1 : 0);
        std::string out = head + run.message.substr(0, 300);
        ssize_t written = write(fds[1], out.data(), out.size());
        (void)written;
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buf[512];
    ssize_t got;
    while ((got = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(got));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ChildRun run;
    char message[512] = {0};
    int failed = 0;
    if (std::sscanf(text.c_str(), "%lf %lf %lf %lf %lf %lf %d %511[^\n]", &run.peak_mb, &run.kept_mb, &run.hwm_mb,
                    &run.seconds, &run.cpu_seconds, &run.figure, &failed, message) >= 7) {
        run.failed = failed != 0;
        run.message = message;
    } else {
        run.failed = true;
        run.message = "the child ended without a report";
    }
    return run;
}

}  // namespace torva::bench
