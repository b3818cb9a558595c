#include "carddav/syncstate.h"

#include "cardrecord/error.h"
#include "cardrecord/savefile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QByteArray DigestOf(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

QString SyncState::pathFor(const QString& dataDir, const QString& bookUrl, const QString& user,
                           const QString& extension)
{
    const QString dir = dataDir + QStringLiteral("carddav/");
    QDir().mkpath(dir);
    const QByteArray key = bookUrl.toUtf8() + '\n' + user.toUtf8();
    return dir + QString::fromLatin1(DigestOf(key).left(32)) + extension;
}

SyncState SyncState::load(const QString& path)
{
    SyncState state;
    state.m_path = path;
    QFile file(path);
    if (!file.exists())
        return state;
    if (!file.open(QIODevice::ReadOnly))
        throw VelmoraError::cannotOpen(path, file.errorString());
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (!doc.isObject())
        throw VelmoraError(QStringLiteral("同步记录“%1”已损坏（%2）").arg(path, error.errorString()));
    const QJsonObject root = doc.object();
    state.m_syncToken = root.value(QStringLiteral("syncToken")).toString();
    for (const QJsonValue& v : root.value(QStringLiteral("cards")).toArray()) {
        const QJsonObject o = v.toObject();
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
        if (!e.href.isEmpty())
            state.m_entries.insert(e.href, e);
    }
    return state;
}

void SyncState::save() const
{
    QJsonArray cards;
    for (const SyncEntry& e : m_entries)
        cards.append(QJsonObject{{QStringLiteral("href"), e.href},
                                 {QStringLiteral("etag"), e.etag},
                                 {QStringLiteral("uid"), e.uid},
                                 {QStringLiteral("file"), e.file},
                                 {QStringLiteral("digest"), QString::fromLatin1(e.digest)},
                                 {QStringLiteral("size"), e.size},
                                 {QStringLiteral("mtime"), QString::number(e.mtimeNs)},
                                 {QStringLiteral("listed"), e.listed},
                                 {QStringLiteral("remoteDigest"), QString::fromLatin1(e.remoteDigest)},
                                 {QStringLiteral("conflictCopy"), e.conflictCopy}});
    const QJsonObject root{{QStringLiteral("syncToken"), m_syncToken}, {QStringLiteral("cards"), cards}};
    WriteFileWhole(m_path, QJsonDocument(root).toJson(QJsonDocument::Indented));
}
