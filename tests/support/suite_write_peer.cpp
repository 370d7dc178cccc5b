// torva_suite_write_peer: another copy of the second shell holding the write lock of its
// database, as it does while one of its writing operations runs.
//   torva_suite_write_peer DB_FILE
// Opens DB_FILE through the second shell's data service, begins a writing transaction (which
// takes the write lock at once), prints "holding", waits for a line on standard input, then
// rolls the transaction back and exits 0; 1 with the error on standard error.
#include <iostream>
#include <string>

#include "suite/store/data_service.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: torva_suite_write_peer DB_FILE" << std::endl;
        return 2;
    }
    try {
        torva::suite::DataService data(argv[1]);
        torva::sqlite::Connection c = data.get_connection();
        c.begin_immediate();
        std::cout << "holding" << std::endl;
        std::string line;
        std::getline(std::cin, line);
        c.rollback();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
}
