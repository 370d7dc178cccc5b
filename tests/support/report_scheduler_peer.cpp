// torva_report_scheduler_peer: another installation of the second shell on the same desktop,
// starting its report scheduler in its working folder over the real keyring.
//   torva_report_scheduler_peer          builds the scheduler (a fresh folder writes its defaults)
//   torva_report_scheduler_peer save USER  also saves USER and the password read from the first
//                                         line of standard input as its e-mail settings
// Prints "done" and exits 0; 1 on any failure (with the error on standard error).
#include <filesystem>
#include <iostream>
#include <string>

#include "common/paths.h"
#include "suite/services/report_scheduler.h"
#include "suite/store/field_types.h"

int main(int argc, char** argv) {
    const bool save = argc == 3 && std::string(argv[1]) == "save";
    if (argc != 1 && !save) {
        std::cerr << "usage: torva_report_scheduler_peer [save USER]" << std::endl;
        return 2;
    }
    try {
        torva::set_app_dir(std::filesystem::current_path());
        torva::suite::ReportScheduler scheduler;
        if (save) {
            std::string password;
            std::getline(std::cin, password);
            scheduler.save_email_settings(torva::suite::FieldMap{{"username", argv[2]}, {"password", password}});
        }
        std::cout << "done" << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
}
