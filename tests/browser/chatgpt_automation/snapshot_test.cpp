// The message snapshot on fixture pages: counts, reply identities and image fingerprints.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QImage>
#include <string>

#include "browser/chatgpt_automation/browser_fixture.h"
#include "support/http_server.h"

namespace {

// Encodes a single-colour picture in memory. The width and height become the natural size the
// browser reports, which is part of the expected fingerprint.
std::string png_bytes(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Keeps the first 16 hex digits, which are the first 8 bytes of the digest. Expected identities
// and fingerprints are built with it, so it has to follow the shortening used by the snapshot.
std::string short_sha256(const std::string& text) {
    return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256)
        .toHex()
        .left(16)
        .toStdString();
}

// Two blob images of equal natural size but different content, one of another size,
// and one served image under two query strings.
const std::string IMAGES_PAGE = R"HTML(<!doctype html><html><body>
<div data-message-author-role="user">make two cats</div>
<div data-message-author-role="assistant">first reply</div>
<section data-testid="turn-wrapper"><div data-message-author-role="assistant">second <b>reply</b>
  <img id="a"><img id="b"><img id="c"></div></section>
<img id="d" src="/cat.png?sig=one"><img id="e" src="/cat.png?sig=two#x">
<script>
function blobUrl(w, h, color) {
  const canvas = document.createElement('canvas');
  canvas.width = w; canvas.height = h;
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = color; ctx.fillRect(0, 0, w, h);
  return new Promise(resolve => canvas.toBlob(blob => resolve(URL.createObjectURL(blob))));
}
function loaded(img) { return img.complete && img.naturalWidth > 0 ? Promise.resolve() : new Promise(r => img.onload = r); }
(async () => {
  document.getElementById('a').src = await blobUrl(64, 48, 'red');
  document.getElementById('b').src = await blobUrl(64, 48, 'blue');
  document.getElementById('c').src = await blobUrl(32, 32, 'red');
  await Promise.all(Array.from(document.images).map(loaded));
  window.__ready = true;
})();
</script></body></html>)HTML";

class SnapshotTest : public morvane::testing::BrowserTest {
  protected:
    test_support::HttpServer server;
};

TEST_F(SnapshotTest, CountsIdentitiesAndFingerprints) {
    // The size of 20 by 10 comes back as ":20:10" in the fingerprint text checked below.
    server.add("/cat.png", test_support::HttpResponse{200, "image/png", png_bytes(20, 10), {}});
    server.add_html("/chat", IMAGES_PAGE);
    page->goto_url(server.url("/chat"));
    // The blob addresses are assigned asynchronously, and an image has a natural size of 0 until
    // it has loaded. A snapshot taken earlier could hash other sizes.
    wait_until("window.__ready === true");
    auto automation = automation_for(server.url("/"));

    const morvane::MessageSnapshot snapshot = automation.capture_snapshot();

    EXPECT_EQ(snapshot.user_message_count, 1);
    EXPECT_EQ(snapshot.assistant_message_count, 2);
    EXPECT_EQ(snapshot.page_image_count, 3);
    EXPECT_EQ(snapshot.total_image_count, 5);
    // An ASSERT, because the lines below index up to the fifth entry.
    ASSERT_EQ(snapshot.image_fingerprints.size(), 5u);
    // The entries follow document order, so f[0] to f[4] belong to the images a to e.
    const auto& f = snapshot.image_fingerprints;
    EXPECT_EQ(f[0], f[1]) << "blob images of equal natural size";
    EXPECT_NE(f[0], f[2]) << "a blob image of another size";
    EXPECT_EQ(f[3], f[4]) << "one image under two query strings";
    // A blob address is different for every object created, so only the word "blob:" enters the
    // text, followed by the natural size: 64 by 48 gives "blob::64:48". That is why the red and
    // the blue image share a fingerprint.
    EXPECT_EQ(f[0], short_sha256("blob::64:48"));
    // Query and fragment are cut off before hashing, so "/cat.png?sig=one" and
    // "/cat.png?sig=two#x" both leave the plain address plus ":20:10".
    EXPECT_EQ(f[3], short_sha256(server.url("/cat.png") + ":20:10"));

    // Index 1 is the second and last reply. Its text is read from the page because the markup
    // leaves line breaks and spaces after the words, and the identity hashes them untrimmed.
    const std::string last_reply_text =
        page->evaluate(
                "() => document.querySelectorAll(\"[data-message-author-role='assistant']\")[1].textContent")
            .get<std::string>();
    ASSERT_TRUE(snapshot.last_assistant_identity);
    EXPECT_EQ(*snapshot.last_assistant_identity, short_sha256(last_reply_text));
    // The name comes from the test id of the section around the last reply, not from the reply
    // element itself.
    EXPECT_EQ(snapshot.last_response_container_identity, std::optional<std::string>("turn-wrapper"));
    EXPECT_EQ(snapshot.download_button_count, 0);
}

TEST_F(SnapshotTest, ContainerWithoutTestIdIsNamedByItsTag) {
    server.add_html("/plain",
                    R"(<!doctype html><main><div data-message-author-role="assistant">hi</div></main>
<button aria-label="Download image">d</button><button title="Save">s</button>)");
    page->goto_url(server.url("/plain"));
    auto automation = automation_for(server.url("/"));

    const morvane::MessageSnapshot snapshot = automation.capture_snapshot();

    // The surrounding main element has no test id, so its tag name is used, which the DOM gives in
    // capitals for HTML elements.
    EXPECT_EQ(snapshot.last_response_container_identity, std::optional<std::string>("MAIN"));
    EXPECT_EQ(snapshot.download_button_count, 1) << "the first matching candidate's count, not a sum";
}

TEST_F(SnapshotTest, PageWithoutRepliesHasNoIdentities) {
    server.add_html("/empty", "<!doctype html><textarea data-testid='prompt-textarea'></textarea>");
    page->goto_url(server.url("/empty"));
    auto automation = automation_for(server.url("/"));

    const morvane::MessageSnapshot snapshot = automation.capture_snapshot();

    // Comparing with a default snapshot covers the compared fields at once. The two checks after
    // it make sure that the default itself holds no identity, since the comparison alone would not
    // show that.
    EXPECT_EQ(snapshot, morvane::MessageSnapshot{});
    EXPECT_FALSE(snapshot.last_assistant_identity);
    EXPECT_FALSE(snapshot.last_response_container_identity);

    // The same automation is used again after its page has closed, so the snapshot must cope with
    // a page that goes away during its lifetime and must not throw.
    page->close();
    EXPECT_EQ(automation.capture_snapshot(), morvane::MessageSnapshot{}) << "a closed page reads as empty";
}

}  // namespace
