// Runs a sequence of library calls named on the command line, so that tests can
// watch what the library does in a process of its own: the SYBDEBUG switch is
// read once per process, and traces go to the real standard streams.
//
//   verbose                 prints "verbose=0" or "verbose=1"
//   setverbose 0|1          SybUtils::setVerbose
//   setenv NAME VALUE       changes this process's environment
//   connect SERVER USER PW  prints "connect=<answer>"; the word (null) passes null
//   execute SQL             prints "succeeded=<commandSucceeded()>"
//   release                 releaseResults() of the last execute
//   display SQL             SybUtils::executeAndDisplay
//   settimeout SECONDS      prints "settimeout=<answer>"
//   setlogintime SECONDS    prints "setlogintime=<answer>"
//   disconnect
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "sybconnection.h"

namespace {

const char* orNull(const char* word) {
    return std::strcmp(word, "(null)") == 0 ? nullptr : word;
}

int usage(const char* word) {
    std::cerr << "sybconn_probe: bad or incomplete command: " << word << std::endl;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    SybaseConnection connection;
    SybaseResultSet last;
    for (int i = 1; i < argc; ++i) {
        const std::string command = argv[i];
        const int remaining = argc - i - 1;
        if (command == "verbose") {
            std::cout << "verbose=" << SybUtils::isVerbose() << std::endl;
        } else if (command == "setverbose" && remaining >= 1) {
            SybUtils::setVerbose(std::strcmp(argv[++i], "1") == 0);
        } else if (command == "setenv" && remaining >= 2) {
            setenv(argv[i + 1], argv[i + 2], 1);
            i += 2;
        } else if (command == "connect" && remaining >= 3) {
            const int answer =
                connection.connect(orNull(argv[i + 1]), orNull(argv[i + 2]), orNull(argv[i + 3]));
            std::cout << "connect=" << answer << std::endl;
            i += 3;
        } else if (command == "execute" && remaining >= 1) {
            last = connection.execute(std::string(argv[++i]));
            std::cout << "succeeded=" << last.commandSucceeded() << std::endl;
        } else if (command == "release") {
            last.releaseResults();
        } else if (command == "display" && remaining >= 1) {
            SybUtils::executeAndDisplay(connection, argv[++i]);
        } else if (command == "settimeout" && remaining >= 1) {
            std::cout << "settimeout=" << connection.settimeout(std::atoi(argv[++i])) << std::endl;
        } else if (command == "setlogintime" && remaining >= 1) {
            std::cout << "setlogintime=" << connection.setlogintime(std::atoi(argv[++i])) << std::endl;
        } else if (command == "disconnect") {
            connection.disconnect();
        } else {
            return usage(argv[i]);
        }
    }
    connection.disconnect();
    return 0;
}
