#pragma once
// A scripted transport and a connection fixture for the message layer's tests.

#include <gtest/gtest.h>

#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cdp/connection.h"
#include "support/test_support.h"

namespace cdp_test {

using cdp::Json;

/// Records what the connection sends and answers through the event loop, as
/// a socket would: never from inside `send`.
class FakeTransport final : public cdp::Transport {
  public:
    /// Answers a sent command, or nothing to leave it unanswered.
    using Script = std::function<std::vector<Json>(const Json& command)>;

    explicit FakeTransport(std::vector<Json>* sent, Script script)
        : _sent(sent), _script(std::move(script)) {}

    void send(const std::string& message) override {
        const Json command = Json::parse(message);
        _sent->push_back(command);
        for (const Json& answer : _script(command)) later([this, answer] { deliver(answer); });
    }
    void close() override { drop("closed by us"); }
    bool is_open() const override { return _open; }

    void deliver(const Json& message) {
        deliver_text(QString::fromStdString(message.dump()).toStdU16String());
    }
    /// Delivers `text` as the socket decoded it, valid JSON or not.
    void deliver_text(const std::u16string& text) {
        if (on_message) on_message(text);
    }
    void drop(const std::string& reason) {
        if (!_open) return;
        _open = false;
        if (on_closed) on_closed(reason);
    }
    static void later(std::function<void()> action) { QTimer::singleShot(0, std::move(action)); }

  private:
    std::vector<Json>* _sent;
    Script _script;
    bool _open = true;
};

class ConnectionTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { test_support::ensure_application(); }

    /// A connection whose transport answers with `script`.
    void connect(FakeTransport::Script script) {
        auto transport = std::make_unique<FakeTransport>(&sent, std::move(script));
        fake = transport.get();
        connection = std::make_shared<cdp::Connection>(std::move(transport));
    }

    static Json reply(const Json& command, Json result) {
        Json answer = {{"id", command["id"]}, {"result", std::move(result)}};
        if (command.contains("sessionId")) answer["sessionId"] = command["sessionId"];
        return answer;
    }

    /// Pumps until `done` or a generous deadline; the deadline is only a guard.
    void pump_until(const std::function<bool()>& done) {
        connection->pump_until(done, cdp::Clock::now() + std::chrono::seconds(10));
    }

    std::vector<Json> sent;
    FakeTransport* fake = nullptr;
    std::shared_ptr<cdp::Connection> connection;
};

}  // namespace cdp_test
