// torva_export_peer: the working program's price-list export in a process of its own whose
// address space is capped, as `ulimit -v` caps it. `torva_export_peer FILE OUT KB` opens the
// database FILE as the program does, then caps the process at what it holds plus KB kilobytes
// and exports the price list to OUT with the program's ExcelService. It prints "answer: true" or
// "answer: false" and ends with exit code 0 either way; it keeps its log in logs/torva.log
// beside FILE. Anything else (a crash, an error escaping the export) ends it otherwise.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/paths.h"
#include "plant/services/excel_service.h"
#include "plant/store/database.h"

namespace {

// The process's address space so far, in bytes.
unsigned long long address_space() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmSize:", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: torva_export_peer FILE OUT KB\n");
        return 2;
    }
    const std::filesystem::path file = argv[1];
    torva::set_app_dir(file.parent_path());
    torva::plant::Database db(file.string());
    torva::plant::ExcelService service(db);
    const rlim_t cap = address_space() + std::strtoull(argv[3], nullptr, 10) * 1024ull;
    const rlimit limit{cap, cap};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 3;
    const bool answer = service.export_price_list(argv[2]);
    std::printf("answer: %s\n", answer ? "true" : "false");
    std::fflush(stdout);
    return 0;
}
