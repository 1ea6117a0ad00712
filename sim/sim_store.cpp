/*
 * Holds in memory what the simulator received and served, partly as structs found by id, partly as
 * ready-made JSON records. Uploads, images and conversations can be looked up again, while
 * prompts, downloads, page loads and generated images are appended as JSON and come out through
 * state_json. Lookups hand out pointers and references into the containers, so they must not be
 * kept across a later insertion or a reset.
 */
#include "sim_store.h"

#include <QCryptographicHash>
#include <QUuid>

namespace morvane::sim {

QString sha256_hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// One counter serves every prefix, so numbers run across kinds: if the first upload is file-1, a
// series stored next is img-2.
QString SimStore::next_id(const char* prefix) {
    return QStringLiteral("%1-%2").arg(QLatin1String(prefix)).arg(++_counter);
}

const Upload& SimStore::add_upload(const QString& name, const QString& mime_type, const QByteArray& bytes) {
    _uploads.append(Upload{next_id("file"), name, mime_type, bytes, sha256_hex(bytes)});
    return _uploads.last();
}

const Upload* SimStore::upload(const QString& id) const {
    for (const Upload& u : _uploads) {
        if (u.id == id) return &u;
    }
    return nullptr;
}

// For id img-2 with two partials the frames are stored as img-2-p1, img-2-p2, img-2 and img-2-v,
// so image() finds each with a single lookup. partial_ids() returns the p ids in frame order.
QString SimStore::add_series(const ImageSeries& series, const QString& conversation_id,
                             const QString& upload_id, bool record_as_generated) {
    const QString id = next_id("img");
    QStringList partials;
    for (int i = 0; i < series.partials.size(); ++i) {
        const QString partial_id = QStringLiteral("%1-p%2").arg(id).arg(i + 1);
        _images.insert(partial_id, series.partials[i]);
        partials.append(partial_id);
    }
    _partials.insert(id, partials);
    _images.insert(id, series.final_image);
    _images.insert(id + QStringLiteral("-v"), series.variant);
    // A series that is not recorded can still be fetched through image(); it is just absent from
    // the state's images.
    if (record_as_generated) {
        _generated.append(QJsonObject{
            {"id", id},
            {"conversation", conversation_id},
            {"upload", upload_id},
            {"url", QStringLiteral("/__sim/images/%1.png").arg(id)},
            {"width", series.final_image.width},
            {"height", series.final_image.height},
            {"size", series.final_image.png.size()},
            {"sha256", sha256_hex(series.final_image.png)},
        });
    }
    return id;
}

const ForgedImage* SimStore::image(const QString& id) const {
    const auto it = _images.constFind(id);
    return it == _images.constEnd() ? nullptr : &it.value();
}

QStringList SimStore::partial_ids(const QString& final_id) const {
    return _partials.value(final_id);
}

// A known id returns the existing conversation and ignores the scenario argument. An empty id gets
// a new UUID, while an unknown one is adopted as given.
Conversation& SimStore::conversation_for(const QString& id, const QString& scenario) {
    for (Conversation& c : _conversations) {
        if (c.id == id) return c;
    }
    const QString fresh = id.isEmpty() ? QUuid::createUuid().toString(QUuid::WithoutBraces) : id;
    _conversations.append(Conversation{fresh, scenario, QString(), {}});
    return _conversations.last();
}

const Conversation* SimStore::conversation(const QString& id) const {
    for (const Conversation& c : _conversations) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

// Newest means created last; a new turn in an old conversation does not move it forward.
QList<const Conversation*> SimStore::conversations_newest_first() const {
    QList<const Conversation*> out;
    for (auto it = _conversations.crbegin(); it != _conversations.crend(); ++it) out.append(&*it);
    return out;
}

void SimStore::record_prompt(const QString& conversation_id, const QString& scenario, const QString& text,
                             const QStringList& upload_ids) {
    _prompts.append(QJsonObject{
        {"conversation", conversation_id},
        {"scenario", scenario},
        {"text", text},
        {"uploads", QJsonArray::fromStringList(upload_ids)},
    });
    // Ids without a stored upload stay in the prompt record but add no photo. Because hashes are
    // compared, the same bytes uploaded as file-1 and file-2 count once.
    for (const QString& id : upload_ids) {
        const Upload* photo = upload(id);
        if (photo && !_prompted_photos.contains(photo->sha256)) _prompted_photos.append(photo->sha256);
    }
}

void SimStore::record_download(const QString& image_id, const QString& name, const QByteArray& bytes) {
    _downloads.append(QJsonObject{
        {"image", image_id},
        {"name", name},
        {"size", bytes.size()},
        {"sha256", sha256_hex(bytes)},
    });
}

void SimStore::record_page_load(const QString& path, const QString& scenario) {
    _page_loads.append(QJsonObject{{"path", path}, {"scenario", scenario}});
}

QJsonObject SimStore::state_json(const QString& default_scenario) const {
    QJsonArray uploads;
    for (const Upload& u : _uploads) {
        uploads.append(QJsonObject{{"id", u.id},
                                   {"name", u.name},
                                   {"mime_type", u.mime_type},
                                   {"size", u.bytes.size()},
                                   {"sha256", u.sha256}});
    }
    return QJsonObject{
        {"scenario", default_scenario}, {"page_loads", _page_loads}, {"prompts", _prompts},
        {"uploads", uploads},           {"images", _generated},      {"downloads", _downloads},
    };
}

// Assigning a new store also puts the counter back to 0, so ids handed out before the reset are
// issued again.
void SimStore::reset() {
    *this = SimStore();
}

}  // namespace morvane::sim
