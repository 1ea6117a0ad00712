// A child program of known behaviour for the tests, the same on every system (no shell
// scripts or system tools, which Windows lacks):
//   morvane_test_child exit CODE          ends at once with CODE
//   morvane_test_child sleep SECONDS      ends with 0 after SECONDS
//   morvane_test_child stubborn READY     ignores polite termination requests, writes the
//                                         file READY once it does, and runs until killed

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace {

int usage() {
    std::cerr << "usage: morvane_test_child exit CODE | sleep SECONDS | stubborn READY_FILE\n";
    return 2;
}

[[noreturn]] void run_until_killed() {
    for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return usage();
    const std::string mode = argv[1];
    const std::string argument = argv[2];
    if (mode == "exit") return std::atoi(argument.c_str());
    if (mode == "sleep") {
        std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(argument.c_str())));
        return 0;
    }
    if (mode == "stubborn") {
        // On Windows a console program has no window for a polite request to reach.
        std::signal(SIGTERM, SIG_IGN);
        // The name comes as the system's own bytes and goes back to it unchanged.
        std::ofstream(argument) << "ready";
        run_until_killed();
    }
    return usage();
}
