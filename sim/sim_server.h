#pragma once

#include <QAbstractHttpServer>
#include <QHttpServerResponse>
#include <QJsonObject>
#include <optional>

#include "scenario.h"
#include "sim_store.h"

namespace morvane::sim {

/// Start-up settings of the simulator; all times in milliseconds.
struct SimOptions {
    QString scenario = QStringLiteral("normal");
    int upload_ms = 1500;
    int slow_upload_ms = 15000;
    int generation_ms = 6000;
    int image_steps = 3;
    /// Sets a session cookie and sends the start page to an address with a token query,
    /// both random per run, so tests can prove neither value is ever written down.
    bool session_secrets = false;
};

/// The random values of one run's session (empty unless SimOptions::session_secrets).
struct SessionSecrets {
    QString cookie;
    QString token;
};

/// The chat-service stand-in: serves the page and its assets from the binary, takes
/// uploads and prompts, forges generated images, and reports what happened.
class SimServer : public QAbstractHttpServer {
  public:
    explicit SimServer(SimOptions options, QObject* parent = nullptr);

  protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

  private:
    QHttpServerResponse dispatch(const QHttpServerRequest& request);
    QHttpServerResponse serve_page(const QHttpServerRequest& request, const QString& conversation_id);
    QHttpServerResponse serve_asset(const QString& name) const;
    QHttpServerResponse serve_image(const QString& id) const;
    QHttpServerResponse serve_download(const QString& id);
    QHttpServerResponse serve_banner();
    QHttpServerResponse take_upload(const QHttpServerRequest& request);
    QHttpServerResponse take_prompt(const QHttpServerRequest& request);
    QHttpServerResponse serve_conversation(const QString& id) const;
    /// The reply kind a prompt gets, before it is recorded: the scenario's, unless what the
    /// run has seen so far (prompts, photos) changes it.
    QString reply_for(const Scenario& scenario, const Upload* photo, int earlier_turns);

    const Scenario* scenario_of_request(const QHttpServerRequest& request, const QString& fallback) const;
    QJsonObject conversation_json(const Conversation& conversation) const;
    QJsonObject image_json(const QString& final_id) const;
    const Conversation& seed_conversation();
    const Scenario* scenario_of_image(const QString& image_id) const;
    /// Whether a download request is left without an answer; marks a once-only one as used.
    bool withholds_answer(const QHttpServerRequest& request);
    std::optional<QHttpServerResponse> session_redirect(const QHttpServerRequest& request) const;

    SimOptions _options;
    SimStore _store;
    QString _seed_id;
    bool _download_withheld = false;  ///< the once-only lost download has happened
    SessionSecrets _secrets;
};

}  // namespace morvane::sim
