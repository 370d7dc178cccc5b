#pragma once
// The second shell as a program: the main window with its login, the event loop, and the end.
#include <QApplication>

namespace torva::suite {

// Builds the main window (which asks for the login). A refused login ends here with 0 and
// shows nothing; otherwise the window is shown and the event loop runs. When the loop returns
// the synchronisation and scheduler threads are stopped and waited for, before the services
// go with the process, and the loop's code is returned. A failure while the window is built is
// logged with its trace and printed as "Error: {message}" (the trace on standard error); the
// answer is then 1 and no thread runs.
int run_suite_application(QApplication& app);

}  // namespace torva::suite
