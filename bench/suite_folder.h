#pragma once
// The second shell's process-wide services (data service, user manager, planning engine) over
// torva_planning.db in a folder of the benchmark's own, while the object lives: the working
// folder is that folder (the services open their file there), and both are put back at the end.
#include <filesystem>
#include <string>

#include "common/logger.h"
#include "common/paths.h"
#include "suite/services/production_planning.h"
#include "suite/services/user_manager.h"
#include "suite/store/data_service.h"

namespace torva::bench {

class SuiteFolder {
public:
    // `name`: the folder's name in the benchmark's folder.
    explicit SuiteFolder(const std::string& name)
        : caller_(std::filesystem::current_path()), folder_(torva::app_dir() / name) {
        seeded_ = std::filesystem::exists(folder_ / "torva_planning.db");
        std::filesystem::create_directories(folder_);
        std::filesystem::current_path(folder_);
        reset();
        // One progress line per call would flood the benchmark's output.
        torva::setup_logger("torva", torva::LogLevel::Warning);
    }
    ~SuiteFolder() {
        reset();
        std::filesystem::current_path(caller_);
    }
    SuiteFolder(const SuiteFolder&) = delete;
    SuiteFolder& operator=(const SuiteFolder&) = delete;

    // Whether the file was there already (seeded by an earlier run of this process).
    bool seeded() const { return seeded_; }
    std::string path() const { return (folder_ / "torva_planning.db").string(); }

private:
    static void reset() {
        suite::reset_production_planning_engine();
        suite::reset_user_manager();
        suite::reset_data_service();
    }

    std::filesystem::path caller_;
    std::filesystem::path folder_;
    bool seeded_ = false;
};

}  // namespace torva::bench
