// The image-anchored batch scan and the region scan on a reply with 1, 4 and 16 images,
// next to the floor of one Runtime.evaluate round trip on the same page.
// Usage: morvane_bench_action ROUNDS
// Prints "op=NAME ours_median_ms=X calls=N floor_ms=F ratio=R" per scan and image count.

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "cdp/browser.h"
#include "cdp/connection.h"
#include "cdp/context.h"
#include "cdp/internal.h"
#include "cdp/page.h"
#include "chatgpt_automation/chatgpt_automation.h"
#include "chatgpt_automation/image_action/bounded_locator.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sorts the timed runs and takes the element at size / 2, which for an even count is the upper of
// the two middle ones: 30 rounds give index 15, the 16th smallest. Needs at least one round, since
// an empty vector has no such element; main() clamps the count for that reason.
double median_ms(int rounds, const std::function<void()>& operation) {
    operation();  // warm-up: scripts compiled, marks written
    std::vector<double> samples;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        operation();
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

/// A chat page: a sidebar of links, a header with the conversation's share button, a
/// composer, and one reply holding `images` image cards, each with a toolbar of decoys
/// and its own share control in the corner.
std::string chat_page(int images) {
    std::string html =
        "<!doctype html><html><head><meta charset='utf-8'><style>body{margin:0;display:flex}"
        "aside{width:260px} main{flex:1} figure{position:relative;width:300px;margin:8px}"
        ".bar{position:absolute;right:4px;bottom:4px;display:flex;gap:4px}"
        "button{width:32px;height:32px;padding:0}</style></head><body><aside><nav>";
    for (int i = 0; i < 60; ++i)
        html += "<a href='/c/" + std::to_string(i) + "'>Conversation " + std::to_string(i) + "</a>";
    html +=
        "</nav></aside><main><header><button data-testid='share-chat-button' "
        "aria-label='공유'>S</button></header>"
        "<article data-message-author-role='assistant' data-testid='conversation-turn-2'>";
    for (int i = 0; i < images; ++i) {
        // The picture is inline SVG, so the page loads nothing over the network. The src attribute
        // is in double quotes because the SVG text uses single quotes itself.
        html +=
            "<figure><img class='gen' width='300' height='300' src=\"data:image/svg+xml;utf8,<svg "
            "xmlns='http://www.w3.org/2000/svg' width='512' height='512'><rect width='512' height='512' "
            "fill='teal'/></svg>\"><div class='bar'>";
        // Five decoys come before the one real control, so a card has six buttons. With the
        // header's one, the reply's two and the composer's one, 16 images make 6 * 16 + 4 = 100
        // buttons on the page.
        for (const char* label : {"이미지 편집", "이미지 복사", "좋아요", "싫어요", "더 많은 액션"})
            html +=
                std::string("<button aria-label='") + label + "'><svg width='16' height='16'></svg></button>";
        html +=
            "<button aria-label='이 이미지 공유'><svg width='16' height='16'><path d='M2 2h12v12H2z'/></svg>"
            "</button></div></figure>";
    }
    // The reply's share button has the same label as the one in the header, while the control
    // inside a card has a longer label that names the image.
    html +=
        "<div><button aria-label='응답 복사'>c</button><button aria-label='공유'>s</button></div></article>"
        "<form><textarea></textarea><button aria-label='메시지 "
        "보내기'>go</button></form></main></body></html>";
    return html;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // atoi gives 0 for text that is not a number, and the clamp turns this and negative values
    // into 1 round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    // Holds the browser profile and the pages. It is declared outside the try block so that the
    // directory is removed only after the context is gone.
    QTemporaryDir work;
    cdp::LaunchOptions options;
    options.headless = true;
    options.args = {"--disable-background-networking", "--disable-component-update", "--disable-sync",
                    "--disable-gpu"};
    try {
        auto context = cdp::launch_persistent_context(work.path().toStdString() + "/profile", options);
        const auto page = context->pages().front();
        int calls = 0;
        // Counting only: the bench changes no setting through raw sessions.
        page->impl().connection->set_command_observer([&](const std::string&, const cdp::Json&) { ++calls; });
        const auto count_calls = [&](const std::function<void()>& operation) {
            // The observer adds to this counter on every command, including those of warm-ups and
            // timed runs, so it is reset right before the run to be counted.
            calls = 0;
            operation();
            return calls;
        };

        for (const int images : {1, 4, 16}) {
            const std::string path = work.path().toStdString() + "/chat" + std::to_string(images) + ".html";
            QFile file(QString::fromStdString(path));
            if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write " + path);
            file.write(QByteArray::fromStdString(chat_page(images)));
            // Closing writes out what QFile still buffers; without it the browser could load a
            // page that is cut short.
            file.close();
            page->goto_url("file://" + path);

            morvane::ChatGptAutomation automation(page, "file://" + path,
                                                  work.path().toStdString() + "/errors");
            // The monitor prepares an image (scrolls it into view) before it scans for its control.
            const cdp::Locator image = page->locator("img.gen").last();
            image.scroll_into_view_if_needed();
            // Read after the scroll, so the box describes the image where the scans will meet it.
            // The one box serves all rounds of the region scan.
            const cdp::Box box = *image.bounding_box();
            // Measured anew for each page, so that the ratio compares a scan with a round trip on
            // the same document.
            const double floor = median_ms(rounds, [&] { page->evaluate("1"); });

            // Both scans throw when they find no candidate; otherwise a scan that gave up early
            // would be printed as a fast one.
            const auto batch = [&] {
                if (!automation._find_generated_image_action_batch(image, "bench").candidate)
                    throw std::runtime_error("the batch scan missed the image's control");
            };
            const auto roi = [&] {
                // Built inside the lambda because it takes a time point 5 s ahead of now. A budget
                // shared by all rounds would hold a point that slips into the past as the rounds
                // add up.
                const morvane::GenerationCandidateBudget budget(Clock::now() + std::chrono::seconds(5), 5000,
                                                                1, 0);
                const morvane::BoundedGenerationLocator bounded(image, budget, "image");
                if (!automation._find_image_action_in_roi(bounded, box, 1, 0).candidate)
                    throw std::runtime_error("the region scan missed the image's control");
            };
            for (const auto& [name, operation] : std::vector<std::pair<std::string, std::function<void()>>>{
                     {"batch_scan", batch}, {"roi_scan", roi}}) {
                const double ours = median_ms(rounds, operation);
                // Counts one further run after the timed ones, so first-use commands are left out.
                // With 30 rounds a scan runs 32 times: one warm-up, 30 timed, one counted.
                const int per_scan = count_calls(operation);
                std::printf("op=%s_%dimg ours_median_ms=%.3f calls=%d floor_ms=%.3f ratio=%.2f\n",
                            name.c_str(), images, ours, per_scan, floor, ours / floor);
                // Shows each result as soon as it is ready, even when the output goes to a pipe
                // and would be held in a buffer.
                std::fflush(stdout);
            }
        }
        context->close();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bench action: %s\n", failure.what());
        return 1;
    }
    return 0;
}
