#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "image_forge.h"

namespace morvane::sim {

/// A file the page uploaded.
struct Upload {
    QString id;
    QString name;
    QString mime_type;
    QByteArray bytes;
    QString sha256;
};

/// One exchange of a conversation: what was sent and what came back.
struct Turn {
    QString prompt;
    QStringList upload_ids;
    QString image_id;  // final image, empty when the reply had none
    QString reply;     // the scenario's reply kind
};

struct Conversation {
    QString id;
    QString scenario;
    QString title;
    QList<Turn> turns;
};

/// Everything the simulator has received and served, in arrival order. It backs both
/// the page (images, conversations) and the state endpoint that tests read.
class SimStore {
  public:
    const Upload& add_upload(const QString& name, const QString& mime_type, const QByteArray& bytes);
    const Upload* upload(const QString& id) const;

    /// Stores the frames of one generation and returns the id of its final image.
    /// Only generations the page will finish count as generated images in the state.
    QString add_series(const ImageSeries& series, const QString& conversation_id, const QString& upload_id,
                       bool record_as_generated);
    const ForgedImage* image(const QString& id) const;
    QStringList partial_ids(const QString& final_id) const;

    Conversation& conversation_for(const QString& id, const QString& scenario);
    const Conversation* conversation(const QString& id) const;
    QList<const Conversation*> conversations_newest_first() const;

    void record_prompt(const QString& conversation_id, const QString& scenario, const QString& text,
                       const QStringList& upload_ids);
    /// How many prompts the run has recorded.
    int prompt_count() const { return static_cast<int>(_prompts.size()); }
    /// The distinct photo contents (SHA-256) the run's prompts carried, in the order first sent.
    const QStringList& prompted_photos() const { return _prompted_photos; }
    void record_download(const QString& image_id, const QString& name, const QByteArray& bytes);
    void record_page_load(const QString& path, const QString& scenario);

    /// The state document of the state endpoint.
    QJsonObject state_json(const QString& default_scenario) const;

    /// When the run's usage limit lifts (ms since the epoch), once the run has met it.
    std::optional<qint64> usage_limit_lifts_at() const { return _usage_limit_lifts_at; }
    void set_usage_limit_lifts_at(qint64 ms) { _usage_limit_lifts_at = ms; }

    /// Forgets every recorded fact (uploads, prompts, images, downloads, conversations).
    void reset();

  private:
    QString next_id(const char* prefix);

    int _counter = 0;
    QList<Upload> _uploads;
    QHash<QString, ForgedImage> _images;
    QHash<QString, QStringList> _partials;
    QList<Conversation> _conversations;
    QJsonArray _prompts;
    std::optional<qint64> _usage_limit_lifts_at;
    QJsonArray _generated;
    QJsonArray _downloads;
    QJsonArray _page_loads;
    QStringList _prompted_photos;
};

/// Lower-case hexadecimal SHA-256 of the bytes.
QString sha256_hex(const QByteArray& bytes);

}  // namespace morvane::sim
