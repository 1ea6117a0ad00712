// The simulator's server over plain HTTP: no browser involved.
#include <gtest/gtest.h>

#include <QHostAddress>
#include <QImage>
#include <QNetworkInterface>
#include <QProcess>
#include <QTcpSocket>
#include <QUrl>
#include <regex>
#include <sstream>
#include <vector>

#include "browser/sim/sim_process.h"
#include "browser/sim/sim_test_support.h"

namespace morvane::test {
namespace {

using nlohmann::json;

// The page embeds its configuration as JSON; pull it out of the HTML.
json embedded_config(const std::string& html) {
    // The tag is matched character for character, so the page has to keep this attribute order and
    // these double quotes.
    const std::string open = "<script id=\"sim-config\" type=\"application/json\">";
    const auto start = html.find(open);
    // The search begins at the opening tag so that the end of an earlier script is not taken for
    // this one. If the tag is missing, searching from npos gives npos again, and the check below
    // catches both cases.
    const auto end = html.find("</script>", start);
    if (start == std::string::npos || end == std::string::npos)
        throw std::runtime_error("no embedded config");
    // The JSON begins right after the 48-character tag: with start at 100 and end at 200, it is
    // the 52 characters from 148 on. Malformed JSON makes parse throw, which fails the calling
    // test.
    return json::parse(html.substr(start + open.size(), end - start - open.size()));
}

// Encodes the text's UTF-8 bytes for use in a query value: "a (1).jpg" becomes "a%20%281%29.jpg".
std::string percent(const std::string& text) {
    return QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
}

// GoogleTest builds a new fixture object for each test, so every test talks to its own simulator.
// That is why tests can compare recorded state with exact counts instead of differences.
class SimHttpTest : public ::testing::Test {
  protected:
    SimProcess sim;
};

TEST_F(SimHttpTest, ListensOnLoopbackOnlyAndServesThePageFromTheBinary) {
    // regex_match has to cover the whole string, so the address must be the IPv4 loopback with an
    // explicit port and a closing slash.
    EXPECT_TRUE(std::regex_match(sim.base_url(), std::regex(R"(http://127\.0\.0\.1:\d+/)")));

    const HttpReply page = sim.request("GET", "/");
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.headers.at("content-type").find("text/html"), std::string::npos);
    EXPECT_EQ(embedded_config(page.body).at("scenario").at("name"), "normal");
    const char* const assets[] = {"/assets/app.js", "/assets/page_kit.js", "/assets/page_dialogs.js",
                                  "/assets/strings.js", "/assets/app.css"};
    // The page's own HTML goes through the same address scan as its assets.
    std::vector<std::string> served = {page.body};
    for (const char* asset : assets) {
        const HttpReply reply = sim.request("GET", asset);
        EXPECT_EQ(reply.status, 200) << asset;
        served.push_back(reply.body);
    }
    // Nothing the page loads comes from elsewhere.
    for (std::string text : served) {
        // The SVG namespace name is an identifier, not an address the page loads.
        const std::string svg_namespace = "http://www.w3.org/2000/svg";
        // Works on a copy of the text and starts over after each removal; every erase shortens the
        // text, so the loop ends.
        for (auto at = text.find(svg_namespace); at != std::string::npos; at = text.find(svg_namespace)) {
            text.erase(at, svg_namespace.size());
        }
        EXPECT_EQ(text.find("http://"), std::string::npos);
        EXPECT_EQ(text.find("https://"), std::string::npos);
        // Catches a protocol-relative font address, which neither of the two scheme searches would
        // match.
        EXPECT_EQ(text.find("//fonts."), std::string::npos);
    }
    // A path that climbs out of the asset folder must get 404, not a file.
    EXPECT_EQ(sim.request("GET", "/assets/../main.cpp").status, 404);

    // Counts the addresses really probed, so that a machine with nothing but loopback is logged at
    // the end instead of passing without a word.
    int tried = 0;
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.isLoopback() || address.protocol() != QAbstractSocket::IPv4Protocol) continue;
        ++tried;
        QTcpSocket socket;
        socket.connectToHost(address, quint16(sim.port()));
        // A refusal and two seconds of silence both count as not listening.
        EXPECT_FALSE(socket.waitForConnected(2000)) << address.toString().toStdString();
    }
    if (tried == 0) GTEST_LOG_(INFO) << "no non-loopback IPv4 address to probe";
}

TEST_F(SimHttpTest, QueryParameterOverridesTheScenarioForOnePageLoad) {
    struct Case {
        std::string path;
        std::string scenario;
        std::string language;
    };
    // The closing "/" repeats the first case: after three overrides the page must be back to the
    // default scenario and language, so an override cannot stick to the server.
    const std::vector<Case> cases{
        {"/", "normal", "ko"},
        {"/?scenario=english", "english", "en"},
        {"/?scenario=captcha", "captcha", "ko"},
        {"/c/unknown-chat?scenario=contenteditable", "contenteditable", "ko"},
        {"/", "normal", "ko"},
    };
    for (const Case& c : cases) {
        const HttpReply page = sim.request("GET", c.path);
        ASSERT_EQ(page.status, 200) << c.path;
        const json config = embedded_config(page.body);
        EXPECT_EQ(config.at("scenario").at("name"), c.scenario) << c.path;
        EXPECT_EQ(config.at("scenario").at("language"), c.language) << c.path;
    }
    // An unknown scenario is refused and must not be logged as a page load: the state below still
    // has exactly one entry per case.
    EXPECT_EQ(sim.request("GET", "/?scenario=no_such_scenario").status, 400);

    const json state = sim.state();
    EXPECT_EQ(state.at("scenario"), "normal");
    // An assertion that stops the test, because the loop below indexes the array and a const json
    // does not check for missing elements.
    ASSERT_EQ(state.at("page_loads").size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(state["page_loads"][i]["scenario"], cases[i].scenario);
    }
}

TEST_F(SimHttpTest, StateReportsUploadsPromptsImagesAndDownloadsExactly) {
    const std::string photo = read_file(fixture("photo_landscape.jpg"));
    // Korean letters, a space and parentheses show that the name survives encoding in the query
    // and decoding on the server.
    const std::string name = "가족 사진 (1).jpg";
    const HttpReply upload =
        sim.request("POST", "/__sim/upload?name=" + percent(name), photo, {{"Content-Type", "image/jpeg"}});
    ASSERT_EQ(upload.status, 200);
    const std::string upload_id = upload.json().at("id");

    // The blank line, the indent and the trailing spaces are deliberate: the recorded prompt is
    // compared whole, so any trimming or joining of lines would show.
    const std::string prompt = "사진 속 사람들의 얼굴을 바꿔 주세요.\n\n  자세와 옷은 그대로 두세요.  ";
    // The braces around upload_id make a one-element array, the form in which the state later
    // reports the prompt's uploads.
    const HttpReply sent =
        sim.request("POST", "/__sim/send",
                    json{{"prompt", prompt}, {"uploads", {upload_id}}, {"scenario", "normal"}}.dump(),
                    {{"Content-Type", "application/json"}});
    ASSERT_EQ(sent.status, 200);
    const json image = sent.json().at("image");
    ASSERT_FALSE(image.is_null());

    const HttpReply served = sim.request("GET", image.at("url").get<std::string>());
    ASSERT_EQ(served.status, 200);
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(QByteArray::fromStdString(served.body), "PNG"));
    EXPECT_EQ(decoded.width(), image.at("width"));
    EXPECT_GE(std::min(decoded.width(), decoded.height()), 256);
    // The result must not be the uploaded photo handed back unchanged.
    EXPECT_NE(sha256_hex(served.body), sha256_hex(photo));
    // The progressive frames are real, smaller PNGs of their own.
    int previous_width = 0;
    for (const json& frame : image.at("partials")) {
        QImage partial;
        ASSERT_TRUE(
            partial.loadFromData(QByteArray::fromStdString(sim.request("GET", frame.at("url")).body)));
        EXPECT_EQ(partial.width(), frame.at("width"));
        // Starting from zero, each frame must be wider than the one before and narrower than the
        // final image, so both the order of the list and the sizes matter.
        EXPECT_GT(partial.width(), previous_width);
        EXPECT_LT(partial.width(), decoded.width());
        previous_width = partial.width();
    }

    const HttpReply download = sim.request("GET", image.at("download_url").get<std::string>());
    ASSERT_EQ(download.status, 200);
    const std::string disposition = download.headers.at("content-disposition");
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(disposition.rfind("attachment;", 0), 0u) << disposition;
    // This is the extended parameter form that lets a header carry a file name outside ASCII.
    EXPECT_NE(disposition.find("filename*=UTF-8''"), std::string::npos) << disposition;
    EXPECT_EQ(download.body, served.body);

    const json state = sim.state();
    ASSERT_EQ(state.at("uploads").size(), 1u);
    EXPECT_EQ(state["uploads"][0]["name"], name);
    EXPECT_EQ(state["uploads"][0]["size"], photo.size());
    EXPECT_EQ(state["uploads"][0]["sha256"], sha256_hex(photo));
    ASSERT_EQ(state.at("prompts").size(), 1u);
    EXPECT_EQ(state["prompts"][0]["text"], prompt);
    EXPECT_EQ(state["prompts"][0]["uploads"], json::array({upload_id}));
    ASSERT_EQ(state.at("images").size(), 1u);
    EXPECT_EQ(state["images"][0]["sha256"], sha256_hex(served.body));
    EXPECT_EQ(state["images"][0]["upload"], upload_id);
    // The image and its frames were fetched above as well, yet only the request to the download
    // address may count as a download.
    ASSERT_EQ(state.at("downloads").size(), 1u);
    EXPECT_EQ(state["downloads"][0]["sha256"], sha256_hex(download.body));
    EXPECT_EQ(state["downloads"][0]["size"], download.body.size());
    EXPECT_EQ(state["downloads"][0]["image"], image.at("id"));

    sim.reset();
    const json cleared = sim.state();
    for (const char* key : {"uploads", "prompts", "images", "downloads", "page_loads"}) {
        EXPECT_TRUE(cleared.at(key).empty()) << key;
    }
}

TEST_F(SimHttpTest, ServerSideScenarioBehaviour) {
    // A failing upload is refused and leaves no trace.
    EXPECT_EQ(sim.request("POST", "/__sim/upload?name=a.jpg&scenario=upload_error", "bytes").status, 500);
    EXPECT_TRUE(sim.state().at("uploads").empty());
    EXPECT_EQ(sim.request("POST", "/__sim/upload", "bytes").status, 400);
    EXPECT_EQ(sim.request("POST", "/__sim/send", "not json").status, 400);

    // Replies without a finished image record no generated image.
    for (const char* scenario :
         {"usage_limit", "policy_refusal", "generation_failed", "endless_generation"}) {
        // These scenarios fail inside the reply, not at the HTTP level, so the request itself
        // still gets 200.
        const HttpReply sent =
            sim.request("POST", "/__sim/send", json{{"prompt", "x"}, {"scenario", scenario}}.dump());
        EXPECT_EQ(sent.status, 200) << scenario;
    }
    EXPECT_TRUE(sim.state().at("images").empty());
    // One prompt for each of the four scenarios; the malformed send above must not have been
    // recorded.
    EXPECT_EQ(sim.state().at("prompts").size(), 4u);

    // While a chat is active, the sticky scenario aborts loading the start address.
    const std::map<std::string, std::string> active{{"Cookie", "sim_active_chat=abc"}};
    // A 204 has no content, so a browser stays on the document it already shows. The two requests
    // below each drop one condition, showing that both the scenario and the cookie are needed.
    EXPECT_EQ(sim.request("GET", "/?scenario=sticky_new_chat", {}, active).status, 204);
    EXPECT_EQ(sim.request("GET", "/?scenario=sticky_new_chat").status, 200);
    EXPECT_EQ(sim.request("GET", "/?scenario=normal", {}, active).status, 200);

    // The existing-chat scenario restores a finished conversation on the first load only.
    const HttpReply first = sim.request("GET", "/?scenario=existing_chat");
    const json restored = embedded_config(first.body);
    ASSERT_TRUE(restored.contains("conversation"));
    EXPECT_FALSE(restored["conversation"]["turns"][0]["image"].is_null());
    EXPECT_NE(first.headers.at("set-cookie").find("sim_seed_seen=1"), std::string::npos);
    // The cookie is sent back by hand, as a browser would do on its second load.
    const HttpReply later =
        sim.request("GET", "/?scenario=existing_chat", {}, {{"Cookie", "sim_seed_seen=1"}});
    EXPECT_FALSE(embedded_config(later.body).contains("conversation"));
}

TEST_F(SimHttpTest, RepliesThatDependOnWhatTheRunHasSeenFollowItsPromptsAndPhotos) {
    const struct {
        const char* scenario;
        std::vector<std::pair<char, std::string>> prompts;  // photo ('-': none) and the reply it gets
        std::size_t images;
    } cases[] = {
        {"usage_limit_after_2",
         {{'a', "image"}, {'-', "image"}, {'b', "usage_limit"}, {'a', "usage_limit"}},
         2},
        {"hang_first_photo_once", {{'-', "image"}, {'a', "endless"}, {'b', "image"}, {'a', "image"}}, 3},
        {"hang_second_photo_once",
         {{'a', "image"}, {'-', "image"}, {'b', "endless"}, {'c', "image"}, {'b', "image"}, {'b', "image"}},
         5},
    };
    // Letters stand for distinct photos. In the last case 'b' is the second distinct photo
    // although it comes with the third prompt, since the prompt without a photo does not count; it
    // hangs once and then gets images. Six prompts less one endless reply leave five images.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        sim.reset();
        for (const auto& [photo, expected] : c.prompts) {
            json uploads = json::array();
            if (photo != '-') {
                // The bytes depend only on the letter, so sending 'a' twice uploads the same
                // content under the same name, and 'b' differs in both.
                const std::string bytes = std::string("photo ") + photo;
                const HttpReply upload =
                    sim.request("POST", std::string("/__sim/upload?name=") + photo + ".jpg", bytes,
                                {{"Content-Type", "image/jpeg"}});
                ASSERT_EQ(upload.status, 200);
                uploads.push_back(upload.json().at("id"));
            }
            const HttpReply sent =
                sim.request("POST", "/__sim/send",
                            json{{"prompt", "x"}, {"uploads", uploads}, {"scenario", c.scenario}}.dump());
            ASSERT_EQ(sent.status, 200);
            EXPECT_EQ(sent.json().at("reply"), expected) << photo;
            // An endless reply still describes an image, so only the usage limit gives null here;
            // the image count after the loop tells finished from unfinished.
            EXPECT_EQ(sent.json().at("image").is_null(), expected == "usage_limit") << photo;
        }
        // A generation that never finishes is no generated image.
        EXPECT_EQ(sim.state().at("images").size(), c.images);
    }
    // The run starts afresh after a reset.
    sim.reset();
    const HttpReply again =
        sim.request("POST", "/__sim/send", json{{"prompt", "x"}, {"scenario", "usage_limit_after_2"}}.dump());
    EXPECT_EQ(again.json().at("reply"), "image");
}

TEST(SimCommandLine, RefusesBadArgumentsAndListsEveryScenarioThePageServes) {
    // Runs the simulator to its end and returns its exit code and standard output, so it suits
    // only arguments that make it quit by itself.
    const auto run = [](const QStringList& args) {
        QProcess process;
        process.start(QString::fromStdString(SimProcess::executable().string()), args);
        EXPECT_TRUE(process.waitForFinished(15000));
        return std::make_pair(process.exitCode(), process.readAllStandardOutput().toStdString());
    };
    EXPECT_EQ(run({"--scenario", "no_such_scenario"}).first, 2);
    EXPECT_EQ(run({"--generation-ms", "soon"}).first, 2);
    EXPECT_EQ(run({"--image-steps", "0"}).first, 2);

    const auto [code, listing] = run({"--list-scenarios"});
    ASSERT_EQ(code, 0);
    std::vector<std::string> names;
    std::istringstream lines(listing);
    // Keeps the text before the first space. On a line without one, find gives npos and substr
    // takes the whole line.
    for (std::string line; std::getline(lines, line);) names.push_back(line.substr(0, line.find(' ')));
    EXPECT_GE(names.size(), 21u);
    EXPECT_EQ(names.front(), "normal");

    SimProcess sim;
    const json catalogue = sim.request("GET", "/__sim/scenarios").json().at("scenarios");
    ASSERT_EQ(catalogue.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Compared by position, so the command line and the server must list the scenarios in the
        // same order.
        EXPECT_EQ(catalogue[i].at("name"), names[i]);
        const HttpReply page = sim.request("GET", "/?scenario=" + names[i]);
        ASSERT_EQ(page.status, 200) << names[i];
        EXPECT_EQ(embedded_config(page.body).at("scenario").at("name"), names[i]);
    }
}

TEST_F(SimHttpTest, FaultyDownloadsServeWhatTheirScenarioSays) {
    struct Case {
        const char* scenario;
        bool is_png_prefix;  ///< the body is the start of the image rather than a page
        const char* content_type;
    };
    for (const Case& c : {Case{"truncated_download", true, "image/png"},
                          Case{"non_image_download", false, "text/html; charset=utf-8"}}) {
        SCOPED_TRACE(c.scenario);
        const HttpReply sent =
            sim.request("POST", "/__sim/send", json{{"prompt", "x"}, {"scenario", c.scenario}}.dump());
        const json image = sent.json().at("image");
        // The display address still serves the whole image in these scenarios, which gives the
        // reference for judging the download.
        const std::string full = sim.request("GET", image.at("url").get<std::string>()).body;
        const HttpReply download = sim.request("GET", image.at("download_url").get<std::string>());
        ASSERT_EQ(download.status, 200);
        EXPECT_EQ(download.headers.at("content-type"), c.content_type);
        // Even the HTML body is offered under a .png name, so the name alone does not reveal the
        // fault.
        EXPECT_NE(download.headers.at("content-disposition").find(".png"), std::string::npos);
        EXPECT_LT(download.body.size(), full.size());
        // Together with the smaller size, a matching start means the body is the image cut short.
        EXPECT_EQ(full.starts_with(download.body), c.is_png_prefix);
    }
}

TEST(SimSessionSecretsTest, TheStartPageMovesToATokenAddressAndSetsASessionCookie) {
    SimProcess::Options options;
    options.extra_args = {"--session-secrets"};
    const SimProcess sim(options);
    const json session = sim.state().at("session");
    const std::string token = session.at("token"), cookie = session.at("cookie");
    EXPECT_EQ(token.size(), 32u);
    EXPECT_NE(token, cookie);

    const HttpReply start = sim.request("GET", "/?scenario=english");
    EXPECT_EQ(start.status, 302);
    // The redirect must keep the scenario from the query and add the token after it.
    EXPECT_EQ(start.headers.at("location"), "/?scenario=english&token=" + token);
    const HttpReply page = sim.request("GET", start.headers.at("location"));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.headers.at("set-cookie"), "sim_session=" + cookie + "; Path=/; SameSite=Lax");
    EXPECT_EQ(page.body.find(token), std::string::npos) << "the page itself never holds the token";

    // Without the option there are no secrets and no detour.
    const SimProcess plain;
    EXPECT_EQ(plain.request("GET", "/").status, 200);
    EXPECT_FALSE(plain.state().contains("session"));
}

}  // namespace
}  // namespace morvane::test

int main(int argc, char** argv) {
    // The Qt application object has to exist before the tests use processes and sockets. It keeps
    // references to argc and argv, which therefore must outlive it.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
