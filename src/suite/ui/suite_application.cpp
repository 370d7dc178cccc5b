#include "suite/ui/suite_application.h"

#include <cstdio>
#include <exception>
#include <string>

#include "common/error_trace.h"
#include "common/logger.h"
#include "suite/ui/main_window.h"

namespace torva::suite {

namespace {

void print_line(std::FILE* to, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), to);
    std::fputc('\n', to);
    std::fflush(to);
}

}  // namespace

int run_suite_application(QApplication& app) {
    try {
        MainWindow window;
        if (!window.is_logged_in()) return 0;
        window.show();
        const int code = app.exec();
        // A C++ thread still running when the process ends would abort it.
        window.stop_background_threads();
        return code;
    } catch (const std::exception& e) {
        try {
            get_logger("torva").error(std::string("Error starting the application: ") + e.what(), e);
        } catch (...) {
            // The log may be what failed; the message is printed all the same.
        }
        print_line(stdout, std::string("Error: ") + e.what());
        print_line(stderr, describe_exception(e));
        return 1;
    }
}

}  // namespace torva::suite
