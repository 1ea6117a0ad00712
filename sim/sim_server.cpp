/*
 * Answers the HTTP requests of the simulated chat, from the page and its assets to uploads,
 * prompts, images and downloads. Each request passes handleRequest(), and dispatch() then picks a
 * handler by method and path. The handlers share one store: an upload gives an id, a prompt names
 * that id and gets image ids back, and the image and download addresses use those. The server
 * decides replies and download bodies from the scenario, while the timings travel to the page in
 * its configuration. Replies depend on earlier prompts of the run, so the order of requests
 * matters.
 */
#include "sim_server.h"

#include <QDateTime>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUrl>
#include <QUrlQuery>

namespace morvane::sim {

namespace {

using Status = QHttpServerResponse::StatusCode;

QHttpServerResponse text_response(Status status, const QString& text) {
    return QHttpServerResponse("text/plain; charset=utf-8", text.toUtf8(), status);
}

// State and conversations change between requests, so the answer must not be cached; a stored copy
// would show an older state.
QHttpServerResponse json_response(const QJsonObject& object, Status status = Status::Ok) {
    QHttpServerResponse response("application/json", QJsonDocument(object).toJson(QJsonDocument::Compact),
                                 status);
    response.addHeader("Cache-Control", "no-store");
    return response;
}

// HTTP header names ignore case, hence the comparison. The first match wins, and a missing header
// looks the same as an empty one.
QByteArray header_value(const QHttpServerRequest& request, const QByteArray& name) {
    for (const auto& [key, value] : request.headers()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

// Tests for the cookie's name and ignores its value. In "a=1; sim_seed_seen=1" the second part
// starts with a space, so it is trimmed first; the appended '=' keeps a longer name such as
// "sim_seed_seen2" from matching.
bool has_cookie(const QHttpServerRequest& request, const QByteArray& name) {
    for (const QByteArray& part : header_value(request, "cookie").split(';')) {
        if (part.trimmed().startsWith(name + '=')) return true;
    }
    return false;
}

// A resource that cannot be opened gives the same empty result as an empty one.
QByteArray read_resource(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Names with other endings count as HTML, which is what the .html assets rely on.
QByteArray content_type_for(const QString& name) {
    if (name.endsWith(QLatin1String(".css"))) return "text/css; charset=utf-8";
    if (name.endsWith(QLatin1String(".js"))) return "text/javascript; charset=utf-8";
    if (name.endsWith(QLatin1String(".svg"))) return "image/svg+xml";
    return "text/html; charset=utf-8";
}

// Uses the first line of the prompt, so "Make it blue\nplease" becomes "Make it blue". A blank
// first line gives the fixed title even if text follows. Up to 28 characters stay whole; 29 or
// more are cut to 28 plus the ellipsis.
QString conversation_title(const QString& prompt) {
    const QString first_line = prompt.section(QLatin1Char('\n'), 0, 0).trimmed();
    if (first_line.isEmpty()) return QStringLiteral("이미지 편집");
    return first_line.size() > 28 ? first_line.left(28) + QStringLiteral("…") : first_line;
}

constexpr int BANNER_WIDTH = 1200;
constexpr int BANNER_HEIGHT = 900;

/// Where the page takes the tab while the run's first answer runs, or empty.
QString leave_address(const Scenario& scenario) {
    if (scenario.leaves_chat == QLatin1String("blank")) return QStringLiteral("about:blank");
    // dispatch() answers this path, so the two must be changed together.
    if (scenario.leaves_chat == QLatin1String("other_path")) return QStringLiteral("/__sim/whats-new");
    return {};
}

QString download_name(const QString& image_id) {
    return QStringLiteral("생성된 이미지 %1.png").arg(image_id);
}

// Gives two hex digits per byte, so 16 bytes make 32 characters. The generator is the operating
// system's, so values differ from run to run; bounded(256) yields 0 to 255, the full range of a
// byte.
QString random_hex(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    for (char& byte : raw) byte = static_cast<char>(QRandomGenerator::system()->bounded(256));
    return QString::fromLatin1(raw.toHex());
}

/// What the server sends in place of the image in the faulty download scenarios.
QByteArray download_body(const QString& kind, const QByteArray& png) {
    // Integer division: of 1001 bytes the first 500 are kept. The file still begins like a PNG but
    // lacks its closing part.
    if (kind == QLatin1String("truncated")) return png.left(png.size() / 2);
    if (kind == QLatin1String("not_image")) {
        return "<!doctype html><html><body><h1>502 Bad Gateway</h1></body></html>\n";
    }
    // Other kinds get the full image, including "never_once" after its one withheld request.
    return png;
}

}  // namespace

SimServer::SimServer(SimOptions options, QObject* parent)
    : QAbstractHttpServer(parent), _options(std::move(options)) {
    // Drawn once per server, so the cookie and token stay the same over all page loads and over a
    // reset of the store.
    if (_options.session_secrets) _secrets = {random_hex(16), random_hex(16)};
}

// Tests the peer before withholds_answer(), because that call may use up the one withheld download
// and a refused peer must not do so. Returning true tells the base class that the request is taken
// care of, even when nothing was written; false would pass it to missingHandler() and produce a
// 404.
bool SimServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    // A download that never comes: the request is left open without an answer.
    if (request.remoteAddress().isLoopback() && withholds_answer(request)) return true;
    // Bound to loopback already; refusing other peers keeps that true behind any proxy trickery.
    QHttpServerResponse response = request.remoteAddress().isLoopback()
                                       ? dispatch(request)
                                       : text_response(Status::Forbidden, QStringLiteral("loopback only"));
    response.write(makeResponder(request, socket));
    return true;
}

void SimServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    text_response(Status::NotFound, QStringLiteral("not found")).write(makeResponder(request, socket));
}

// The first matching line wins, and a known path with the wrong method falls through to the 404 at
// the end. The numbers given to mid() are the lengths of the matched prefixes, for example 3 for
// "/c/", so a changed prefix needs its number changed too.
QHttpServerResponse SimServer::dispatch(const QHttpServerRequest& request) {
    const QString path = request.url().path();
    const bool get = request.method() == QHttpServerRequest::Method::Get;
    const bool post = request.method() == QHttpServerRequest::Method::Post;

    if (get && path == QLatin1String("/")) {
        // The redirect comes before serve_page(), so the load without a token is not recorded. The
        // response type cannot be copied, hence the move.
        if (auto redirect = session_redirect(request)) return std::move(*redirect);
        return serve_page(request, QString());
    }
    if (get && path.startsWith(QLatin1String("/c/"))) return serve_page(request, path.mid(3));
    if (get && path.startsWith(QLatin1String("/assets/"))) return serve_asset(path.mid(8));
    if (get && path == QLatin1String("/favicon.ico")) return QHttpServerResponse(Status::NoContent);
    if (get && path == QLatin1String("/__sim/state")) {
        QJsonObject state = _store.state_json(_options.scenario);
        if (_options.session_secrets) {
            state.insert("session", QJsonObject{{"cookie", _secrets.cookie}, {"token", _secrets.token}});
        }
        return json_response(state);
    }
    if (get && path == QLatin1String("/__sim/scenarios")) {
        QJsonArray list;
        for (const Scenario& s : scenario_catalogue()) {
            QJsonObject entry = s.to_json();
            entry.insert("summary", s.summary);
            list.append(entry);
        }
        return json_response(QJsonObject{{"scenarios", list}});
    }
    if (post && path == QLatin1String("/__sim/reset")) {
        _store.reset();
        // The id points into the store that was just reset. Clearing it makes the next
        // seed_conversation() build a fresh conversation.
        _seed_id.clear();
        return json_response(QJsonObject{{"reset", true}});
    }
    if (post && path == QLatin1String("/__sim/upload")) return take_upload(request);
    if (post && path == QLatin1String("/__sim/send")) return take_prompt(request);
    if (get && path.startsWith(QLatin1String("/__sim/conversations/")))
        return serve_conversation(path.mid(21));
    if (get && path.startsWith(QLatin1String("/__sim/uploads/"))) {
        const Upload* upload = _store.upload(path.mid(15));
        if (!upload) return text_response(Status::NotFound, QStringLiteral("no such upload"));
        // Uses the type that the upload request declared, not one found from the bytes.
        return QHttpServerResponse(upload->mime_type.toUtf8(), upload->bytes);
    }
    if (get && path.startsWith(QLatin1String("/__sim/images/")) && path.endsWith(QLatin1String(".png"))) {
        // Cuts off the 14-character prefix and the ".png": "/__sim/images/ab.png" gives "ab".
        return serve_image(path.mid(14).chopped(4));
    }
    if (get && path.startsWith(QLatin1String("/__sim/download/"))) return serve_download(path.mid(16));
    if (get && path == QLatin1String("/__sim/banner.png")) return serve_banner();
    if (get && path == QLatin1String("/__sim/whats-new"))
        return serve_asset(QStringLiteral("whats-new.html"));
    if (get && path.startsWith(QLatin1String("/__sim/recaptcha/")))
        return serve_asset(QStringLiteral("captcha.html"));
    if (get && path.startsWith(QLatin1String("/__sim/challenges.cloudflare.com/"))) {
        return serve_asset(QStringLiteral("turnstile.html"));
    }
    return text_response(Status::NotFound, QStringLiteral("not found"));
}

// The scenario parameter of the address goes before the fallback; an empty one counts as absent.
// An unknown name gives nullptr instead of the fallback, and the callers turn that into a 400, so
// a typing error does not pass for the default scenario.
const Scenario* SimServer::scenario_of_request(const QHttpServerRequest& request,
                                               const QString& fallback) const {
    const QString asked = request.query().queryItemValue(QStringLiteral("scenario"), QUrl::FullyDecoded);
    return find_scenario(asked.isEmpty() ? fallback : asked);
}

// Fills the page template with a JSON configuration: traits, timings, the conversation to show and
// the history. An unknown conversation id still gets a page, with conversation_missing set, and
// not a 404.
QHttpServerResponse SimServer::serve_page(const QHttpServerRequest& request, const QString& conversation_id) {
    const Conversation* known = conversation_id.isEmpty() ? nullptr : _store.conversation(conversation_id);
    // A reopened conversation keeps the scenario it was started under, even if the server's
    // default is another one, unless the address names one.
    const Scenario* scenario = scenario_of_request(request, known ? known->scenario : _options.scenario);
    if (!scenario) return text_response(Status::BadRequest, QStringLiteral("unknown scenario"));

    // A chat-service page that keeps the running chat: reloading the start address is aborted,
    // so only the page's own new-chat link gets back to an empty chat.
    if (conversation_id.isEmpty() && scenario->sticky_new_chat && has_cookie(request, "sim_active_chat")) {
        // On a 204 the browser stays on the document it already shows.
        return QHttpServerResponse(Status::NoContent);
    }
    // Placed after the checks above, so rejected and aborted loads are not counted.
    _store.record_page_load(request.url().path(), scenario->name);

    QJsonObject config{
        {"scenario", scenario->to_json()},
        {"timing", QJsonObject{{"upload_ms", _options.upload_ms},
                               {"slow_upload_ms", _options.slow_upload_ms},
                               {"generation_ms", _options.generation_ms},
                               {"image_steps", _options.image_steps}}},
    };
    bool show_seed = false;
    if (known) {
        config.insert("conversation", conversation_json(*known));
    } else if (!conversation_id.isEmpty()) {
        config.insert("conversation_missing", true);
    } else if (scenario->existing_chat && !has_cookie(request, "sim_seed_seen")) {
        // Shown while the browser lacks the sim_seed_seen cookie, which this same response sets;
        // the next load of the start address is then an empty chat. The seed is created before the
        // history is gathered below, so it appears there too.
        show_seed = true;
        config.insert("conversation", conversation_json(seed_conversation()));
        config.insert("restored_from_start", true);
    }
    QJsonArray history;
    for (const Conversation* c : _store.conversations_newest_first()) {
        history.append(QJsonObject{{"id", c->id}, {"title", c->title}});
    }
    config.insert("history", history);

    QByteArray embedded = QJsonDocument(config).toJson(QJsonDocument::Compact);
    // Keeps text such as "</script>" in a title or prompt from ending the element that holds the
    // JSON. "<\/" means the same as "</" inside a JSON string, so the page reads the values
    // unchanged. It must happen before the insertion, since the template's own closing tags have
    // to stay intact.
    embedded.replace("</", "<\\/");
    QByteArray html = read_resource(QStringLiteral(":/sim/page/index.html"));
    html.replace("__SIM_CONFIG__", embedded);
    QHttpServerResponse response("text/html; charset=utf-8", html);
    response.addHeader("Cache-Control", "no-store");
    if (show_seed) response.addHeader("Set-Cookie", "sim_seed_seen=1; Path=/; SameSite=Lax");
    if (_options.session_secrets) {
        // Goes out as a separate header, so it can stand beside the seed cookie above.
        response.addHeader("Set-Cookie",
                           "sim_session=" + _secrets.cookie.toLatin1() + "; Path=/; SameSite=Lax");
    }
    return response;
}

// Names containing ".." are refused, so a request cannot climb out of the page folder. An empty
// resource is treated as missing and gives a 404.
QHttpServerResponse SimServer::serve_asset(const QString& name) const {
    if (name.contains(QLatin1String("..")))
        return text_response(Status::NotFound, QStringLiteral("not found"));
    const QByteArray data = read_resource(QStringLiteral(":/sim/page/") + name);
    if (data.isEmpty()) return text_response(Status::NotFound, QStringLiteral("not found"));
    return QHttpServerResponse(content_type_for(name), data);
}

// Serves partial frames, final images and variants alike, since they all have ids in the store.
// Nothing is recorded here, so showing an image does not count as a download.
QHttpServerResponse SimServer::serve_image(const QString& id) const {
    const ForgedImage* image = _store.image(id);
    if (!image) return text_response(Status::NotFound, QStringLiteral("no such image"));
    QHttpServerResponse response("image/png", image->png);
    response.addHeader("Cache-Control", "private, max-age=3600");
    return response;
}

QHttpServerResponse SimServer::serve_download(const QString& id) {
    const ForgedImage* image = _store.image(id);
    if (!image) return text_response(Status::NotFound, QStringLiteral("no such image"));
    const QString name = download_name(id);
    // Uses the scenario under which the image was made, not the current default. The id of a
    // partial frame or variant belongs to no turn, so it finds no scenario and downloads normally.
    const Scenario* scenario = scenario_of_image(id);
    const QString kind = scenario ? scenario->download : QStringLiteral("normal");
    const QByteArray body = download_body(kind, image->png);
    // Records the bytes that are really sent: in the truncated scenario that is the half, not the
    // stored image.
    _store.record_download(id, name, body);
    QHttpServerResponse response(
        kind == QLatin1String("not_image") ? "text/html; charset=utf-8" : "image/png", body);
    // Gives the name twice: a plain ASCII one for simple clients, and the UTF-8 form,
    // percent-encoded because headers should not carry raw Korean text. Browsers that know
    // filename* prefer it.
    response.addHeader("Content-Disposition", "attachment; filename=\"generated-image-" + id.toUtf8() +
                                                  ".png\"; filename*=UTF-8''" +
                                                  QUrl::toPercentEncoding(name));
    response.addHeader("Cache-Control", "no-store");
    return response;
}

// The picture is encoded on the first request and then kept, and its fixed seed makes repeated
// downloads identical.
QHttpServerResponse SimServer::serve_banner() {
    // An announcement picture of its own size, downloaded as an attachment like the image.
    static const QByteArray png = encode_png(synthetic_photo(BANNER_WIDTH, BANNER_HEIGHT, 99)).png;
    const QString name = QStringLiteral("whats-new-banner.png");
    // Recorded under an id of its own, so the record can tell the banner from a generated image.
    _store.record_download(QStringLiteral("banner"), name, png);
    QHttpServerResponse response("image/png", png);
    response.addHeader("Content-Disposition", "attachment; filename=\"" + name.toUtf8() + "\"");
    response.addHeader("Cache-Control", "no-store");
    return response;
}

// The request body is the raw file, with its name in the query and its type in the header. The
// answer comes at once even for the slow scenario, as the upload times are handed to the page.
QHttpServerResponse SimServer::take_upload(const QHttpServerRequest& request) {
    const Scenario* scenario = scenario_of_request(request, _options.scenario);
    if (!scenario) return text_response(Status::BadRequest, QStringLiteral("unknown scenario"));
    // Comes before anything is stored, so a failed upload leaves no entry that a prompt could
    // refer to.
    if (scenario->upload == QLatin1String("error")) {
        return json_response(QJsonObject{{"error", "upload_failed"}}, Status::InternalServerError);
    }
    const QString name = request.query().queryItemValue(QStringLiteral("name"), QUrl::FullyDecoded);
    if (name.isEmpty()) return text_response(Status::BadRequest, QStringLiteral("file name missing"));
    const Upload& upload =
        _store.add_upload(name, QString::fromUtf8(header_value(request, "content-type")), request.body());
    return json_response(QJsonObject{{"id", upload.id},
                                     {"name", upload.name},
                                     {"size", upload.bytes.size()},
                                     {"sha256", upload.sha256},
                                     {"url", QStringLiteral("/__sim/uploads/%1").arg(upload.id)}});
}

// Makes the whole generation in one call and answers at once; the page gets the frame addresses
// together with the final one. The order inside matters: the reply is chosen from the history
// before this prompt is recorded.
QHttpServerResponse SimServer::take_prompt(const QHttpServerRequest& request) {
    QJsonParseError error{};
    // JSON that is valid but no object, such as [], reads as an empty object and goes on with the
    // default scenario and an empty prompt.
    const QJsonObject body = QJsonDocument::fromJson(request.body(), &error).object();
    if (error.error != QJsonParseError::NoError)
        return text_response(Status::BadRequest, error.errorString());
    const Scenario* scenario = find_scenario(body.value("scenario").toString(_options.scenario));
    if (!scenario) return text_response(Status::BadRequest, QStringLiteral("unknown scenario"));

    const QString prompt = body.value("prompt").toString();
    QStringList upload_ids;
    for (const QJsonValue& v : body.value("uploads").toArray()) upload_ids.append(v.toString());

    // The first upload is the source of the image; further ones are just kept with the turn. With
    // no upload there is no photo, and forge_series() draws a synthetic scene.
    const Upload* photo = upload_ids.isEmpty() ? nullptr : _store.upload(upload_ids.first());
    // The reference is used until the turn is appended below, so the store calls in between must
    // not move the conversation.
    Conversation& conversation =
        _store.conversation_for(body.value("conversation").toString(), scenario->name);
    // Must run before record_prompt(). With a limit after 2 prompts, the third finds a count of 2
    // and is refused; recording first would already refuse the second.
    const QString reply = reply_for(*scenario, photo, static_cast<int>(conversation.turns.size()));
    // A count of 0 marks the run's first prompt, so this too has to be read before the prompt is
    // recorded.
    const QString leave_to = _store.prompt_count() == 0 ? leave_address(*scenario) : QString();
    // Later prompts find the title set and leave it alone.
    if (conversation.title.isEmpty()) conversation.title = conversation_title(prompt);
    _store.record_prompt(conversation.id, scenario->name, prompt, upload_ids);

    Turn turn{prompt, upload_ids, QString(), reply};
    const bool finishes_image = reply == QLatin1String("image") || reply == QLatin1String("text_then_image");
    // An endless reply gets a series as well, so the page has partial frames to show while the
    // answer never finishes. Refusals, questions and errors get no image id.
    if (finishes_image || reply == QLatin1String("endless")) {
        const ImageSeries series =
            forge_series(photo ? photo->bytes : QByteArray(), std::max(1, _options.image_steps));
        turn.image_id =
            _store.add_series(series, conversation.id, photo ? photo->id : QString(), finishes_image);
    }
    conversation.turns.append(turn);
    // Absent values are sent as null, so the keys are always there. The lift time is in
    // milliseconds since 1970, which a double holds exactly; it is null when the limit never
    // lifts.
    return json_response(QJsonObject{
        {"conversation", conversation.id},
        {"title", conversation.title},
        {"reply", reply},
        {"image", turn.image_id.isEmpty() ? QJsonValue() : QJsonValue(image_json(turn.image_id))},
        {"limit_lifts_at", reply == QLatin1String("usage_limit") && _store.usage_limit_lifts_at()
                               ? QJsonValue(static_cast<double>(*_store.usage_limit_lifts_at()))
                               : QJsonValue()},
        {"leave_to", leave_to.isEmpty() ? QJsonValue() : QJsonValue(leave_to)},
    });
}

// Picks the reply by precedence: the opening question, then the usage limit, then the hanging
// photo, and last the scenario's own reply. It is not a pure query, as the first limited prompt
// also starts the clock of a limit that lifts.
QString SimServer::reply_for(const Scenario& scenario, const Upload* photo, int earlier_turns) {
    if (scenario.asks_first && earlier_turns == 0) return QStringLiteral("question");
    if (scenario.usage_limit_after >= 0 && _store.prompt_count() >= scenario.usage_limit_after) {
        // A negative time means the limit stays for the rest of the run.
        if (scenario.usage_limit_lifts_after_seconds < 0) return QStringLiteral("usage_limit");
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // Set once, so repeated prompts do not push the end back. A limit of 4 seconds met at
        // 10000 ms ends at 14000: a prompt at 13999 is refused, one at 14000 goes on to the checks
        // below.
        if (!_store.usage_limit_lifts_at()) {
            _store.set_usage_limit_lifts_at(now + qint64{scenario.usage_limit_lifts_after_seconds} * 1000);
        }
        if (now < *_store.usage_limit_lifts_at()) return QStringLiteral("usage_limit");
    }
    if (scenario.photo_hanging_once > 0 && photo) {
        const QStringList& seen = _store.prompted_photos();
        // For the value 2, the first photo finds 0 seen and passes. The second distinct photo
        // finds 1 seen, itself not among them, and hangs. Sent again it is in the list, so it gets
        // the normal reply.
        if (!seen.contains(photo->sha256) && seen.size() == scenario.photo_hanging_once - 1) {
            return QStringLiteral("endless");
        }
    }
    return scenario.reply;
}

// Unlike the other handlers it reports a missing item as JSON, so the page can parse both
// outcomes.
QHttpServerResponse SimServer::serve_conversation(const QString& id) const {
    const Conversation* conversation = _store.conversation(id);
    if (!conversation) return json_response(QJsonObject{{"error", "not_found"}}, Status::NotFound);
    return json_response(conversation_json(*conversation));
}

// Turns a final image's id into the addresses that dispatch() serves. The variant's address is
// built by adding "-v" to the id without a lookup, so the store must name variants the same way. A
// missing final image gives a size of 0 by 0.
QJsonObject SimServer::image_json(const QString& final_id) const {
    const auto url_of = [](const QString& id) { return QStringLiteral("/__sim/images/%1.png").arg(id); };
    const ForgedImage* final_image = _store.image(final_id);
    QJsonArray partials;
    for (const QString& id : _store.partial_ids(final_id)) {
        const ForgedImage* frame = _store.image(id);
        partials.append(QJsonObject{{"url", url_of(id)}, {"width", frame->width}, {"height", frame->height}});
    }
    return QJsonObject{
        {"id", final_id},
        {"url", url_of(final_id)},
        {"variant_url", url_of(final_id + QStringLiteral("-v"))},
        {"width", final_image ? final_image->width : 0},
        {"height", final_image ? final_image->height : 0},
        {"partials", partials},
        {"download_url", QStringLiteral("/__sim/download/%1").arg(final_id)},
    };
}

// Used for both the embedded page configuration and the conversation endpoint, so a reload and a
// fetch show the same data. The reply is the one fixed when the prompt was sent; it is not decided
// again.
QJsonObject SimServer::conversation_json(const Conversation& conversation) const {
    QJsonArray turns;
    for (const Turn& turn : conversation.turns) {
        QJsonArray uploads;
        for (const QString& id : turn.upload_ids) {
            // Ids that the store does not know are left out instead of giving the page a dead
            // address.
            if (const Upload* u = _store.upload(id)) {
                uploads.append(QJsonObject{{"id", u->id},
                                           {"name", u->name},
                                           {"url", QStringLiteral("/__sim/uploads/%1").arg(u->id)}});
            }
        }
        turns.append(QJsonObject{
            {"prompt", turn.prompt},
            {"uploads", uploads},
            {"reply", turn.reply},
            {"image", turn.image_id.isEmpty() ? QJsonValue() : QJsonValue(image_json(turn.image_id))},
        });
    }
    return QJsonObject{{"id", conversation.id},
                       {"scenario", conversation.scenario},
                       {"title", conversation.title},
                       {"turns", turns}};
}

// Searches the turns of the stored conversations, newest first, and compares final image ids, so
// ids of partial frames and variants give nullptr.
const Scenario* SimServer::scenario_of_image(const QString& image_id) const {
    for (const Conversation* conversation : _store.conversations_newest_first()) {
        for (const Turn& turn : conversation->turns) {
            if (turn.image_id == image_id) return find_scenario(conversation->scenario);
        }
    }
    return nullptr;
}

// Tells handleRequest() to leave a request open without an answer. It runs ahead of routing for
// loopback requests, so anything but a GET below the download path must be let through.
bool SimServer::withholds_answer(const QHttpServerRequest& request) {
    const QString path = request.url().path();
    if (request.method() != QHttpServerRequest::Method::Get ||
        !path.startsWith(QLatin1String("/__sim/download/")))
        return false;
    const Scenario* scenario = scenario_of_image(path.mid(16));
    // An id without a scenario is let through, so serve_download() can answer it, with a 404 if
    // the image is unknown.
    if (!scenario) return false;
    if (scenario->download == QLatin1String("never")) return true;
    if (scenario->download != QLatin1String("never_once") || _download_withheld) return false;
    // Marked before returning, so the next download is served whichever image it asks for. The
    // withheld request never reaches serve_download() and is therefore not recorded.
    _download_withheld = true;
    return true;
}

// Gives a redirect for a start page without a token, or nothing when the page can be served. The
// presence of the parameter ends the redirect; without that test the browser would be sent round
// in a loop.
std::optional<QHttpServerResponse> SimServer::session_redirect(const QHttpServerRequest& request) const {
    if (!_options.session_secrets || request.query().hasQueryItem(QStringLiteral("token")))
        return std::nullopt;
    // As a signed-in service does: the start page moves to an address that carries a session token.
    QUrlQuery query = request.query();
    // Added to the existing query, so "/?scenario=english" keeps its scenario and gains the token.
    query.addQueryItem(QStringLiteral("token"), _secrets.token);
    QHttpServerResponse response(Status::Found);
    response.addHeader("Location", ("/?" + query.toString(QUrl::FullyEncoded)).toLatin1());
    response.addHeader("Cache-Control", "no-store");
    return response;
}

// Creates the ready-made conversation on first need and returns the same one until a reset. It
// does not go through take_prompt() or record_prompt(), so the user's first prompt still counts as
// the first of the run, and the title has to be set by hand.
const Conversation& SimServer::seed_conversation() {
    if (const Conversation* existing = _store.conversation(_seed_id)) return *existing;
    Conversation& seed = _store.conversation_for(QString(), QStringLiteral("existing_chat"));
    seed.title = QStringLiteral("가족 사진 수채화");
    const QString prompt = QStringLiteral("이 사진을 수채화 풍으로 바꿔 주세요.");
    // forge_series() takes encoded bytes, so the drawn picture is first turned into a PNG. One
    // partial step is enough, as this image is shown as already finished.
    const ImageSeries series = forge_series(encode_png(synthetic_photo(960, 720, 7)).png, 1);
    seed.turns.append(Turn{prompt, {}, _store.add_series(series, seed.id, QString(), false), "image"});
    _seed_id = seed.id;
    return seed;
}

}  // namespace morvane::sim
