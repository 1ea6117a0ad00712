// Benchmark helper for bench/scan.sh (Linux only).
//   morvane_bench_scan scan DIR           scan DIR as the window does; prints files= bytes=
//   morvane_bench_scan hash FILE          hash FILE; prints the rise of peak memory while hashing
//   morvane_bench_scan peak-rss CMD ...   run CMD; prints its peak resident memory

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "file_queue/file_queue.h"

namespace {

// A "VmRSS:"-style field of /proc/self/status, in KiB.
long status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

// Lets the peak (VmHWM) start again from the current resident size.
bool reset_peak_rss() {
    std::ofstream clear_refs("/proc/self/clear_refs");
    clear_refs << "5";
    return static_cast<bool>(clear_refs.flush());
}

int scan(const char* folder) {
    const std::vector<morvane::ImageFile> images = morvane::scan_input_directory(folder);
    long long bytes = 0;
    for (const morvane::ImageFile& image : images) bytes += image.size;
    std::printf("files=%zu bytes=%lld\n", images.size(), bytes);
    return 0;
}

int hash(const char* file) {
    const long baseline = status_kib("VmRSS");
    const bool reset = reset_peak_rss();
    const auto start = std::chrono::steady_clock::now();
    const std::string digest = morvane::calculate_sha256(file);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak = status_kib("VmHWM");
    std::printf("sha256=%s seconds=%.3f baseline_kib=%ld peak_kib=%ld peak_reset=%d\n", digest.c_str(),
                seconds, baseline, peak, reset ? 1 : 0);
    return 0;
}

int peak_rss(char** command) {
    const pid_t child = ::fork();
    if (child < 0) return 1;
    if (child == 0) {
        ::execvp(command[0], command);
        std::perror(command[0]);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child) return 1;
    std::fprintf(stderr, "peak_kib=%ld\n", usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        if (argc == 3 && std::strcmp(argv[1], "scan") == 0) return scan(argv[2]);
        if (argc == 3 && std::strcmp(argv[1], "hash") == 0) return hash(argv[2]);
        if (argc >= 3 && std::strcmp(argv[1], "peak-rss") == 0) return peak_rss(argv + 2);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "morvane_bench_scan: %s\n", failure.what());
        return 1;
    }
    std::fprintf(stderr, "usage: morvane_bench_scan scan DIR | hash FILE | peak-rss COMMAND [ARGS...]\n");
    return 2;
}
