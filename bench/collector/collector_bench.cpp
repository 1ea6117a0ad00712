// Benchmark helper for bench/collector.sh (Linux only).
//   morvane_bench_collector poll DIR ROUNDS
//       times one poll of DIR by the collector's watcher (nothing new in it) and
//       the same listing and stats by `find DIR -maxdepth 1 -type f -printf ...`;
//       prints op=poll ours_median_ms= peer_median_ms= peer_start_ms= ratio=
//   morvane_bench_collector settle DIR OUTPUT ROUNDS POLL_SECONDS
//       times a finished download appearing in DIR (renamed from .crdownload) to
//       the collector's validated result in OUTPUT, next to the floor: the waits
//       the stability rule demands plus one find listing and a cp of the file;
//       prints op=settle ours_median_ms= peer_median_ms= wait_floor_ms= ratio=

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cdp/download.h"
#include "generated_image_download/download_file_collector.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace morvane::collector;

namespace {

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// Runs a command without a shell, its output discarded; gives its wall time in ms.
double run_timed(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const Clock::time_point start = Clock::now();
    pid_t child = 0;
    if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::perror(argv[0]);
        std::exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    const double elapsed = milliseconds_since(start);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0]);
        std::exit(1);
    }
    return elapsed;
}

double find_listing(const fs::path& directory) {
    return run_timed(
        {"find", directory.string(), "-maxdepth", "1", "-type", "f", "-printf", "%s %T@ %i %p\n"});
}

int poll(const fs::path& directory, int rounds) {
    const NativeDownloadWatcher watcher(nullptr, {{"configured", directory, "configured_download_copy"}});
    const FileSnapshot before = watcher.snapshot();
    const fs::path empty = fs::temp_directory_path() / ("morvane-bench-empty-" + std::to_string(getpid()));
    fs::create_directories(empty);
    std::vector<double> ours, peer, start;
    watcher.candidates(before);  // warm the caches once, untimed
    find_listing(directory);
    for (int round = 0; round < rounds; ++round) {
        const Clock::time_point began = Clock::now();
        const auto candidates = watcher.candidates(before);
        ours.push_back(milliseconds_since(began));
        if (!candidates.empty()) {
            std::fprintf(stderr, "unexpected candidates\n");
            return 1;
        }
        peer.push_back(find_listing(directory));
        start.push_back(find_listing(empty));
    }
    fs::remove(empty);
    // The floor is find's listing work: its run time less what starting it costs.
    const double floor = median(peer) - median(start);
    std::printf("op=poll files=%zu ours_median_ms=%.3f peer_median_ms=%.3f peer_start_ms=%.3f ratio=%.2f\n",
                before.size(), median(ours), floor, median(start), median(ours) / floor);
    return 0;
}

QByteArray generated_png() {
    // Noise does not compress: a PNG of the size the chat service delivers (about 4.7 MB).
    QImage image(1024, 1536, QImage::Format_RGB32);
    std::mt19937 random(7);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb(random() % 256, random() % 256, random() % 256);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

int settle(const fs::path& directory, const fs::path& output, int rounds, double poll_seconds) {
    const QByteArray png = generated_png();
    const fs::path partial = directory / "ChatGPT Image.png.crdownload";
    const fs::path finished = directory / "ChatGPT Image.png";
    std::vector<double> ours, peer;
    const int stable_checks = 3;
    const double wait_floor_ms = 2.0 * (stable_checks - 1) * poll_seconds * 1000.0;
    for (int round = 0; round < rounds; ++round) {
        fs::remove_all(output);
        fs::remove(finished);
        CollectorSettings settings;
        settings.output_directory = output;
        settings.desired_basename = "photo";
        settings.watched_directories = {{"configured", directory, "configured_download_copy"}};
        settings.poll_seconds = poll_seconds;
        settings.stable_checks = stable_checks;
        DownloadFileCollector collector(nullptr, settings);
        const FileSnapshot before = collector.snapshot();
        { std::ofstream(partial, std::ios::binary).write(png.constData(), png.size()); }
        Clock::time_point appeared;
        std::jthread browser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            appeared = Clock::now();
            fs::rename(partial, finished);
        });
        // The browser announced the download and finished it into the watched folder.
        cdp::Download announced({}, "bench-guid", "http://127.0.0.1/download", "ChatGPT Image.png", {});
        announced.update(cdp::Download::State::COMPLETED, static_cast<std::uint64_t>(png.size()),
                         static_cast<std::uint64_t>(png.size()));
        const DownloadResult result = collector.collect(&announced, before);
        const double elapsed = milliseconds_since(appeared);
        browser.join();
        if (!result.success) {
            std::fprintf(stderr, "collect failed: %s\n", result.error_message.value_or("").c_str());
            return 1;
        }
        ours.push_back(elapsed);
        const fs::path copy = output / "peer_copy.png";
        peer.push_back(wait_floor_ms + find_listing(directory) +
                       run_timed({"cp", "--preserve=timestamps", finished.string(), copy.string()}));
    }
    fs::remove(finished);
    std::printf(
        "op=settle bytes=%lld ours_median_ms=%.1f peer_median_ms=%.1f wait_floor_ms=%.0f ratio=%.2f\n",
        static_cast<long long>(png.size()), median(ours), median(peer), wait_floor_ms,
        median(ours) / median(peer));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "poll" && argc == 4) return poll(argv[2], std::atoi(argv[3]));
    if (command == "settle" && argc == 6)
        return settle(argv[2], argv[3], std::atoi(argv[4]), std::atof(argv[5]));
    std::fprintf(stderr,
                 "usage: morvane_bench_collector poll DIR ROUNDS\n"
                 "       morvane_bench_collector settle DIR OUTPUT ROUNDS POLL_SECONDS\n");
    return 2;
}
