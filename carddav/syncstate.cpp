#include "carddav/syncstate.h"

#include "cardrecord/error.h"
#include "cardrecord/savefile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

QByteArray DigestOf(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QString SyncState::pathFor(const QString& dataDir, const QString& bookUrl, const QString& user,
                           const QString& extension)
{
    const QString dir = dataDir + QStringLiteral("carddav/");
    QDir().mkpath(dir);
    // The line break keeps the two parts apart: "ab" with "c" and "a" with "bc" would otherwise
    // share a key. The URL is taken literally, so a trailing slash more or less means another
    // state file. 32 hex digits are 128 bits of the digest.
    const QByteArray key = bookUrl.toUtf8() + '\n' + user.toUtf8();
    return dir + QString::fromLatin1(DigestOf(key).left(32)) + extension;
}

namespace {

// The changes alone go into the recent file while they are fewer than this and than half the whole.
constexpr qsizetype RecentAtMost = 256;

SyncEntry entryOf(const QJsonObject& o)
{
    SyncEntry e;
    e.href = o.value(QStringLiteral("href")).toString();
    e.etag = o.value(QStringLiteral("etag")).toString();
    e.uid = o.value(QStringLiteral("uid")).toString();
    e.file = o.value(QStringLiteral("file")).toString();
    e.digest = o.value(QStringLiteral("digest")).toString().toLatin1();
    // The time as text: nanoseconds since 1970 are more than a JSON number holds exactly.
    bool known = false;
    e.mtimeNs = o.value(QStringLiteral("mtime")).toString().toLongLong(&known);
    e.size = known ? o.value(QStringLiteral("size")).toInteger(-1) : -1;
    if (!known)
        e.mtimeNs = -1;
    // Written before the flag was kept: such a card came from a listing.
    e.listed = o.value(QStringLiteral("listed")).toBool(true);
    e.remoteDigest = o.value(QStringLiteral("remoteDigest")).toString().toLatin1();
    e.conflictCopy = o.value(QStringLiteral("conflictCopy")).toString();
    return e;
}

QJsonObject jsonOf(const SyncEntry& e)
{
    return QJsonObject{{QStringLiteral("href"), e.href},
                       {QStringLiteral("etag"), e.etag},
                       {QStringLiteral("uid"), e.uid},
                       {QStringLiteral("file"), e.file},
                       {QStringLiteral("digest"), QString::fromLatin1(e.digest)},
                       {QStringLiteral("size"), e.size},
                       {QStringLiteral("mtime"), QString::number(e.mtimeNs)},
                       {QStringLiteral("listed"), e.listed},
                       {QStringLiteral("remoteDigest"), QString::fromLatin1(e.remoteDigest)},
                       {QStringLiteral("conflictCopy"), e.conflictCopy}};
}

// The file's JSON object; nothing when it does not exist.
std::optional<QJsonObject> readObject(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw VelmoraError::cannotOpen(path, file.errorString());
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (!doc.isObject())
        throw VelmoraError(QStringLiteral("同步记录“%1”已损坏（%2）").arg(path, error.errorString()));
    return doc.object();
}

} // namespace

QString SyncState::recentPath() const
{
    QString path = m_path;
    if (path.endsWith(QLatin1String(".json")))
        path.chop(5);
    return path + QStringLiteral(".recent.json");
}

SyncState SyncState::load(const QString& path)
{
    SyncState state;
    state.m_path = path;
    const std::optional<QJsonObject> root = readObject(path);
    if (!root)
        return state;
    state.m_syncToken = root->value(QStringLiteral("syncToken")).toString();
    state.m_generation = root->value(QStringLiteral("generation")).toInteger(0);
    for (const QJsonValue& v : root->value(QStringLiteral("cards")).toArray()) {
        SyncEntry e = entryOf(v.toObject());
        if (!e.href.isEmpty())
            state.m_entries.insert(e.href, std::move(e));
    }
    const std::optional<QJsonObject> recent = readObject(state.recentPath());
    // Changes to an older whole (a run stopped before it removed them) are in the whole already.
    if (!recent || recent->value(QStringLiteral("generation")).toInteger(-1) != state.m_generation) {
        state.m_onDisk = true;
        state.m_savedToken = state.m_syncToken;
        return state;
    }
    state.m_syncToken = recent->value(QStringLiteral("syncToken")).toString();
    for (const QJsonValue& v : recent->value(QStringLiteral("cards")).toArray())
        if (SyncEntry e = entryOf(v.toObject()); !e.href.isEmpty())
            state.put(e);
    for (const QJsonValue& v : recent->value(QStringLiteral("dropped")).toArray())
        state.drop(v.toString());
    return state;
}

void SyncState::save(bool whole)
{
    if (m_onDisk && m_changed.isEmpty() && m_syncToken == m_savedToken)
        return;
    if (!whole && m_changed.size() < RecentAtMost && m_changed.size() * 2 < m_entries.size()) {
        QJsonArray cards;
        QJsonArray dropped;
        for (const QString& href : std::as_const(m_changed)) {
            const auto it = m_entries.constFind(href);
            if (it == m_entries.cend())
                dropped.append(href);
            else
                cards.append(jsonOf(*it));
        }
        const QJsonObject root{{QStringLiteral("generation"), m_generation},
                               {QStringLiteral("syncToken"), m_syncToken},
                               {QStringLiteral("cards"), cards},
                               {QStringLiteral("dropped"), dropped}};
        WriteFileWhole(recentPath(), QJsonDocument(root).toJson(QJsonDocument::Compact));
        m_onDisk = false; // the whole is still to be written
        return;
    }
    // One card a line, each written as it comes: at 10,000 cards the whole as one JSON tree took
    // several times its 5 MB at every write, and a large first upload writes it forty times.
    QByteArray text = QJsonDocument(QJsonObject{{QStringLiteral("generation"), m_generation + 1},
                                                {QStringLiteral("syncToken"), m_syncToken}})
                          .toJson(QJsonDocument::Compact);
    text.chop(1); // the closing brace: the cards come first
    text.reserve(text.size() + m_entries.size() * 512);
    text += ",\"cards\":[";
    const char* separator = "\n";
    for (const SyncEntry& e : m_entries) {
        text += separator;
        text += QJsonDocument(jsonOf(e)).toJson(QJsonDocument::Compact);
        separator = ",\n";
    }
    text += "\n]}\n";
    WriteFileWhole(m_path, text);
    ++m_generation;
    m_changed.clear();
    m_onDisk = true;
    m_savedToken = m_syncToken;
    // Left behind, it names the generation before: load() passes it over.
    QFile::remove(recentPath());
}
