// The WebSocket transport against a scripted server on a loopback port:
// the upgrade, framing both ways, control frames and broken servers.

#include <gtest/gtest.h>

#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cdp/errors.h"
#include "cdp/transport.h"
#include "cdp/websocket_frames.h"
#include "support/test_support.h"
#include "websocket_server.h"

namespace {

using cdp::websocket::Opcode;
using cdp_test::ClientFrame;
using cdp_test::encode;
using cdp_test::pump_until;
using cdp_test::ServerFrame;
using cdp_test::WebSocketServer;

/// A transport opened on `server`, with what it reports.
struct Client {
    // Opens the transport first and sets the handlers after, so what the server sends during the
    // upgrade must wait for the event loop to reach on_message. The handlers capture this, so a
    // Client has to stay where it was built: moving it would leave them pointing at the old
    // object.
    explicit Client(const WebSocketServer& server)
        : transport(cdp::open_websocket_transport(server.url(), 5000)) {
        transport->on_message = [this](std::u16string_view text) {
            // fromRawData wraps the UTF-16 text without copying it, and toStdString then makes the
            // UTF-8 copy that is kept. The stored message therefore doesn't depend on the view,
            // which need not outlive the callback.
            messages.push_back(QString::fromRawData(reinterpret_cast<const QChar*>(text.data()),
                                                    static_cast<qsizetype>(text.size()))
                                   .toStdString());
        };
        // Counts the calls as well as keeping the reason, so a test can tell a channel that ended
        // once from one that reported its end twice.
        transport->on_closed = [this](std::string reason) {
            ++closes;
            close_reason = std::move(reason);
        };
    }
    std::unique_ptr<cdp::Transport> transport;
    std::vector<std::string> messages;
    int closes = 0;
    std::string close_reason;
};

// Joins the encoded frames into one buffer, so a single write can hand the client several frames
// at once and the reader has to find the borders itself.
QByteArray frames(const std::vector<ServerFrame>& list) {
    QByteArray out;
    for (const ServerFrame& frame : list) out += encode(frame);
    return out;
}

class WebSocketTest : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite. The sockets and the pumping of events need a
    // Qt application object to exist.
    static void SetUpTestSuite() { test_support::ensure_application(); }
};

// One row of the table: the bytes the server sends and all that should come of them. An empty
// closed_with means the channel must stay open. client_close_code is set only where the client
// starts the closing; the echo of a close frame from the server counts as a reply instead.
struct FramingCase {
    const char* name;
    QByteArray from_server;
    std::vector<std::string> messages;               // what the connection is given, in order
    std::vector<ClientFrame> replies;                // control frames the client must answer with
    std::optional<std::string> closed_with;          // the channel ends with this in its reason
    std::optional<std::uint16_t> client_close_code;  // the close code the client sends
};

// Repeats the alphabet rather than one letter, so lost, doubled or shifted bytes change the text
// and not just its length. text_of(28) ends in "zab". It is plain ASCII, so size is also the
// length in UTF-8 bytes.
std::string text_of(std::size_t size) {
    std::string text(size, 'x');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
    return text;
}

std::vector<FramingCase> framing_cases() {
    // The sizes sit on either side of the borders in the frame header: up to 125 bytes fit the
    // 7-bit length, up to 65535 the 16-bit one, and 70000 needs 64 bits.
    const std::string medium = text_of(300);    // 16-bit length
    const std::string large = text_of(70000);   // 64-bit length
    const std::string huge = text_of(3 << 20);  // many reads, one message
    // Starts from a valid one-byte frame and rewrites its header by hand. A second byte of 127
    // says that eight length bytes follow, and these go in at offset 2, before the payload. The
    // explicit size 8 is needed because the bytes contain zeros, which would otherwise end the
    // string.
    QByteArray long_length = encode({Opcode::TEXT, "x"});
    long_length[1] = 127;
    long_length.insert(2, QByteArray("\x80\0\0\0\0\0\0\x01", 8));  // most significant bit set
    QByteArray over_limit = encode({Opcode::TEXT, ""});
    over_limit[1] = 127;
    // The length is 0x7f shifted left by 32 bits, 545460846592 bytes, with the top bit clear so
    // that only the size limit can object. No payload follows, so the client has to refuse on the
    // header alone; waiting for the data would hang the case.
    over_limit.insert(2, QByteArray("\0\0\0\x7f\0\0\0\0", 8));  // half a terabyte announced
    // Each of the two Korean characters takes three bytes in UTF-8. Cutting after four bytes
    // leaves the first byte of the second character in one fragment and its other two in the next,
    // so text may be decoded only once the message is whole.
    const QByteArray korean = QString::fromUtf8("한글 text").toUtf8();
    // The values in a row follow the order of the fields in FramingCase. Protocol violations end
    // with close code 1002, the message over the limit with 1009, and in both kinds the messages
    // completed before the bad frame are still expected.
    return {
        {"OneTextFrame", frames({{Opcode::TEXT, R"({"id":1})"}}), {R"({"id":1})"}, {}, {}, {}},
        {"FragmentedMessage",
         frames({{Opcode::TEXT, "frag", false},
                 {Opcode::CONTINUATION, "men", false},
                 {Opcode::CONTINUATION, "ted"}}),
         {"fragmented"},
         {},
         {},
         {}},
        {"CharacterSplitAcrossFragments",
         frames({{Opcode::TEXT, korean.left(4), false}, {Opcode::CONTINUATION, korean.mid(4)}}),
         {korean.toStdString()},
         {},
         {},
         {}},
        {"SixteenBitLength",
         frames({{Opcode::TEXT, QByteArray::fromStdString(medium)}}),
         {medium},
         {},
         {},
         {}},
        {"SixtyFourBitLength",
         frames({{Opcode::TEXT, QByteArray::fromStdString(large)}}),
         {large},
         {},
         {},
         {}},
        {"MessageOfMegabytes", frames({{Opcode::TEXT, QByteArray::fromStdString(huge)}}), {huge}, {}, {}, {}},
        {"PingDuringAFragmentedMessage",
         frames({{Opcode::TEXT, "be", false},
                 {Opcode::PING, "are you there"},
                 {Opcode::CONTINUATION, "fore"},
                 {Opcode::TEXT, "after"}}),
         {"before", "after"},
         {{Opcode::PONG, "are you there", true, 7}},
         {},
         {}},
        {"PongAndBinaryAreIgnored",
         frames({{Opcode::PONG, "late"}, {Opcode::BINARY, "\x01\x02"}, {Opcode::TEXT, "text"}}),
         {"text"},
         {},
         {},
         {}},
        {"CloseFrameIsAnswered",
         frames({{Opcode::TEXT, "last"}, {Opcode::CLOSE, QByteArray("\x03\xe9", 2)}}),
         {"last"},
         {{Opcode::CLOSE, QByteArray("\x03\xe9", 2), true, 7}},
         "Browser has been closed",
         {}},
        {"MaskedServerFrame", frames({{Opcode::TEXT, "masked", true, 0x80}}), {}, {}, "masked frame", 1002},
        {"ReservedBits", frames({{Opcode::TEXT, "x", true, 0x40}}), {}, {}, "reserved bits", 1002},
        {"UnknownOpcode", frames({{static_cast<Opcode>(3), "x"}}), {}, {}, "unknown opcode 3", 1002},
        {"LongControlFrame", frames({{Opcode::PING, QByteArray(126, 'p')}}), {}, {}, "longer than 125", 1002},
        {"FragmentedControlFrame", frames({{Opcode::PING, "p", false}}), {}, {}, "fragmented control", 1002},
        {"ContinuationOutsideAMessage",
         frames({{Opcode::CONTINUATION, "x"}}),
         {},
         {},
         "outside a message",
         1002},
        {"NewMessageInsideAFragmentedOne",
         frames({{Opcode::TEXT, "a", false}, {Opcode::TEXT, "b"}}),
         {},
         {},
         "inside a fragmented message",
         1002},
        {"FramesBeforeAViolationStillArrive",
         frames({{Opcode::TEXT, "good"}, {Opcode::TEXT, "bad", true, 0x80}}),
         {"good"},
         {},
         "masked frame",
         1002},
        {"LengthWithMostSignificantBit", long_length, {}, {}, "most significant bit", 1002},
        {"MessageOverTheLimit", over_limit, {}, {}, "a message over", 1009},
    };
}

// Runs each row against a new server and client, so frames or a closed channel from one row can't
// affect the next.
TEST_F(WebSocketTest, ServerFramesBecomeMessagesControlAnswersOrAClearEnd) {
    for (const FramingCase& item : framing_cases()) {
        SCOPED_TRACE(item.name);
        WebSocketServer server;
        Client client(server);
        server.write(item.from_server);
        // A close the client starts is one frame on top of the replies. CloseFrameIsAnswered gives
        // 1 + 0 and MaskedServerFrame 0 + 1, so both expect a single frame.
        const std::size_t expected_frames = item.replies.size() + (item.client_close_code ? 1 : 0);
        // Waits with "at least" so that surplus messages or frames don't keep the wait from
        // ending; the exact comparisons below then report them. Where the channel should end, the
        // wait also covers the close callback, which may come after the last frame.
        ASSERT_TRUE(pump_until([&] {
            return client.messages.size() >= item.messages.size() &&
                   server.received().size() >= expected_frames && (!item.closed_with || client.closes > 0);
        }));
        EXPECT_EQ(client.messages, item.messages);
        const std::vector<ClientFrame> sent = server.received();
        // Has to be an ASSERT: the lines below index sent and call back() on it, which is valid
        // only if the count is right.
        ASSERT_EQ(sent.size(), expected_frames);
        // Compares opcode, payload and masking. The length form written in the table's replies is
        // not compared here.
        for (std::size_t i = 0; i < item.replies.size(); ++i) {
            EXPECT_EQ(sent[i].opcode, item.replies[i].opcode);
            EXPECT_EQ(sent[i].payload, item.replies[i].payload);
            EXPECT_TRUE(sent[i].masked);
        }
        // The client's own close frame must be the last thing it sends, after any control answers.
        if (item.client_close_code) {
            EXPECT_EQ(sent.back().opcode, Opcode::CLOSE);
            EXPECT_EQ(sent.back().payload,
                      QByteArray::fromStdString(cdp::websocket::close_payload(*item.client_close_code)));
        }
        if (item.closed_with) {
            EXPECT_EQ(client.closes, 1);
            // Looks for a part of the reason, so the table need not repeat the full wording.
            EXPECT_NE(client.close_reason.find(*item.closed_with), std::string::npos) << client.close_reason;
            EXPECT_FALSE(client.transport->is_open());
        } else {
            // That something does not happen can't be awaited as a condition, so the loop runs for
            // a fixed 50 ms to give a late close the chance to show up.
            test_support::pump_events(50);  // nothing else may follow
            EXPECT_EQ(client.closes, 0) << client.close_reason;
            EXPECT_TRUE(client.transport->is_open());
        }
    }
}

// Drives the FrameReader directly, without a socket, since a network would not keep reads of one
// byte apart. Each header, extended length and payload is thus interrupted at every possible
// place.
TEST_F(WebSocketTest, HeaderAndPayloadSplitAtEveryByteReadTheSame) {
    const QByteArray stream = frames({{Opcode::TEXT, "hel", false},
                                      {Opcode::PING, "p"},
                                      {Opcode::CONTINUATION, QByteArray(300, 'l')},
                                      {Opcode::TEXT, QByteArray(70000, 'o')}});
    cdp::websocket::FrameReader reader;
    // The stream is valid, so feed must report nothing at any byte, including those where a header
    // is only half there.
    for (const char byte : stream) ASSERT_FALSE(reader.feed(&byte, 1));
    std::vector<std::pair<Opcode, qsizetype>> got;
    while (auto received = reader.take()) got.emplace_back(received->opcode, received->payload.size());
    // The ping comes first because it is complete while the text around it is still open. The
    // fragments come out as one TEXT message of 3 + 300 = 303 bytes, under the opcode of the first
    // fragment and not as CONTINUATION.
    const std::vector<std::pair<Opcode, qsizetype>> expected = {
        {Opcode::PING, 1}, {Opcode::TEXT, 303}, {Opcode::TEXT, 70000}};
    EXPECT_EQ(got, expected);
}

TEST_F(WebSocketTest, FramesThatCameWithTheUpgradeAnswerReachTheConnection) {
    // The server sends these frames together with its upgrade answer, so they can be read in the
    // same go as the HTTP header. Bytes after the header must be kept for the frame reader, and
    // delivered only once the handlers are set.
    WebSocketServer server(frames({{Opcode::TEXT, "early"}}));
    Client client(server);
    ASSERT_TRUE(pump_until([&] { return !client.messages.empty(); }));
    EXPECT_EQ(client.messages, std::vector<std::string>{"early"});
}

TEST_F(WebSocketTest, UpgradeRequestIsPlainAndClientFramesAreMaskedInTheirShortestLengthForm) {
    WebSocketServer server;
    Client client(server);
    const QByteArray request = server.request();
    EXPECT_TRUE(request.startsWith("GET /devtools/browser/test HTTP/1.1\r\n")) << request.toStdString();
    EXPECT_TRUE(request.contains("\r\nUpgrade: websocket\r\n"));
    EXPECT_TRUE(request.contains("\r\nSec-WebSocket-Version: 13\r\n"));
    // The DevTools server refuses an Origin it was not told to allow.
    EXPECT_FALSE(request.toLower().contains("origin:"));

    const std::vector<std::string> messages = {"{}", text_of(300), text_of(70000), "한글"};
    // Sends all four without running the event loop in between, so the frames queue up and must
    // still arrive whole and in order.
    for (const std::string& message : messages) client.transport->send(message);
    ASSERT_TRUE(pump_until([&] { return server.received().size() == messages.size(); }));
    const std::vector<ClientFrame> sent = server.received();
    // The form depends on the UTF-8 byte count: 2 bytes give 7 bits, 300 give 16, 70000 give 64,
    // and the two Korean characters are 6 bytes, so 7 bits again.
    const int forms[] = {7, 16, 64, 7};
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(sent[i].opcode, Opcode::TEXT);
        EXPECT_TRUE(sent[i].masked);
        EXPECT_EQ(sent[i].length_form, forms[i]);
        EXPECT_EQ(sent[i].payload.toStdString(), messages[i]);
    }
}

// close() changes the state at once but reports later: is_open() is false on return, while
// on_closed comes from the event loop. Code that calls close() is therefore never re-entered by
// its own handler.
TEST_F(WebSocketTest, ClosingSendsACloseFrameAndReportsOnceTheServerHungUp) {
    WebSocketServer server;
    Client client(server);
    client.transport->close();
    EXPECT_FALSE(client.transport->is_open());
    client.transport->send("after close");  // dropped, never half-sent
    EXPECT_EQ(client.closes, 0) << "told from the event loop, not from inside close()";
    ASSERT_TRUE(pump_until([&] { return client.closes > 0 && server.client_gone(); }));
    const std::vector<ClientFrame> sent = server.received();
    // Exactly one frame proves that the text sent after close() never left the client.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].opcode, Opcode::CLOSE);
    // 0x03e8 is 1000, the code for a normal closure, in network byte order.
    EXPECT_EQ(sent[0].payload, QByteArray("\x03\xe8", 2));
    EXPECT_EQ(client.closes, 1);
}

TEST_F(WebSocketTest, ServerThatHangsUpWithoutACloseFrameEndsTheChannel) {
    WebSocketServer server;
    Client client(server);
    // Ends the connection with no close frame. The reason must be the same text as after an
    // answered close frame, so callers see one kind of ending for both.
    server.drop();
    ASSERT_TRUE(pump_until([&] { return client.closes > 0; }));
    EXPECT_EQ(client.close_reason, "Browser has been closed");
    EXPECT_FALSE(client.transport->is_open());
}

TEST_F(WebSocketTest, OpeningFailsClearlyOnABadUpgradeOrAnUnsupportedUrl) {
    struct Case {
        const char* name;
        WebSocketServer::Answer answer;
        std::string expected;
    };
    // Each answer is wrong in one respect only, so the expected text shows which check refused it.
    // The first is a complete acceptance, but computed from a key the client did not send.
    const std::vector<Case> cases = {
        {"BadAcceptKey", [](const QByteArray&) { return WebSocketServer::accepting("another key"); },
         "Sec-WebSocket-Accept"},
        {"NotUpgraded",
         [](const QByteArray&) { return QByteArray("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"); },
         "refused the upgrade: HTTP/1.1 403 Forbidden"},
        {"NoUpgradeHeader",
         [](const QByteArray& key) {
             // The text must match what accepting() writes, including case: if it doesn't, replace
             // changes nothing, the upgrade succeeds and the case fails.
             return WebSocketServer::accepting(key).replace("Upgrade: WebSocket\r\n", "");
         },
         "Upgrade: websocket"},
        {"UnofferedExtension",
         [](const QByteArray& key) {
             // The blank line ends the header block, so replacing it puts the extra header last
             // and closes the block again.
             return WebSocketServer::accepting(key).replace(
                 "\r\n\r\n", "\r\nSec-WebSocket-Extensions: permessage-deflate\r\n\r\n");
         },
         "extension"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        WebSocketServer server({}, item.answer);
        // The time-out handler stands before the general one so that a refusal reported as a
        // time-out is caught as a failure of its own.
        try {
            cdp::open_websocket_transport(server.url(), 5000);
            ADD_FAILURE() << "the upgrade should fail";
        } catch (const cdp::TimeoutError& failure) {
            ADD_FAILURE() << "a refused upgrade is no time-out: " << failure.what();
        } catch (const cdp::Error& failure) {
            EXPECT_NE(std::string(failure.what()).find(item.expected), std::string::npos) << failure.what();
        }
    }
    // No server is started for these: the refusal has to come from the URL, and the expected texts
    // tell a known but unsupported scheme, a foreign scheme and a missing host apart.
    const std::vector<std::pair<std::string, std::string>> urls = {
        {"wss://127.0.0.1:9222/devtools/browser/x", "wss:// is not supported"},
        {"http://127.0.0.1:9222/json/version", "not a ws:// URL"},
        {"ws:///no-host", "not a valid ws:// URL"},
    };
    for (const auto& [url, expected] : urls) {
        SCOPED_TRACE(url);
        try {
            cdp::open_websocket_transport(url, 1000);
            ADD_FAILURE() << "the URL should be refused";
        } catch (const cdp::Error& failure) {
            EXPECT_NE(std::string(failure.what()).find(expected), std::string::npos) << failure.what();
        }
    }
}

TEST_F(WebSocketTest, ServerThatNeverAnswersTheUpgradeTimesOut) {
    // An empty answer leaves the client connected but waiting for the HTTP response, so only the
    // time limit can end the opening. 300 ms keeps the test short.
    WebSocketServer server({}, [](const QByteArray&) { return QByteArray(); });
    EXPECT_THROW(cdp::open_websocket_transport(server.url(), 300), cdp::TimeoutError);
}

}  // namespace
