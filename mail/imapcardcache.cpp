/*
 * Keeps the outcome of an IMAP folder receive as one compact JSON file. load and save mirror each
 * other key by key, so a key changed in one must change in the other. Message bytes pass through
 * Base64, numbers through JSON doubles. A message's number and uidl are not stored;
 * ImapClient::listCards sets them anew.
 */
#include "mail/imapcardcache.h"

#include "cardrecord/savefile.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The bytes may be in any charset, GBK for one, while JSON strings hold Unicode; Base64 keeps
// every byte exact and is plain ASCII.
QString encoded(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// A missing or non-string value becomes an empty string and so empty bytes, not an error.
QByteArray decoded(const QJsonValue& value)
{
    return QByteArray::fromBase64(value.toString().toLatin1());
}

} // namespace

ImapCardCache ImapCardCache::load(const QString& path)
{
    ImapCardCache cache;
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return cache;
    // Text that is not JSON gives a null document, whose object() is empty; the values below then
    // fall back to 0 and no cards.
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    cache.uidValidity = quint32(root.value(QLatin1String("uidValidity")).toDouble());
    cache.highestUid = quint32(root.value(QLatin1String("highestUid")).toDouble());
    cache.uidNext = quint32(root.value(QLatin1String("uidNext")).toDouble());
    cache.exists = quint32(root.value(QLatin1String("exists")).toDouble());
    for (const QJsonValue& value : root.value(QLatin1String("cards")).toArray()) {
        const QJsonObject card = value.toObject();
        const quint32 uid = quint32(card.value(QLatin1String("uid")).toDouble());
        // A missing uid reads as 0, which IMAP never assigns, so the entry is dropped.
        if (uid == 0)
            continue;
        RetrievedMessage m;
        m.size = qint64(card.value(QLatin1String("size")).toDouble());
        m.subject = decoded(card.value(QLatin1String("subject")));
        m.from = decoded(card.value(QLatin1String("from")));
        m.date = decoded(card.value(QLatin1String("date")));
        m.messageId = decoded(card.value(QLatin1String("messageId")));
        m.text = decoded(card.value(QLatin1String("text")));
        for (const QJsonValue& vcard : card.value(QLatin1String("vcards")).toArray())
            m.vcards.append(decoded(vcard));
        // When a UID appears twice, emplace keeps the first entry.
        cache.cards.emplace(uid, std::move(m));
    }
    return cache;
}

void ImapCardCache::save(const QString& path) const
{
    QJsonArray cardArray;
    for (const auto& [uid, m] : cards) {
        QJsonArray vcardArray;
        for (const QByteArray& vcard : m.vcards)
            vcardArray.append(encoded(vcard));
        cardArray.append(QJsonObject{{QLatin1String("uid"), double(uid)},
                                     {QLatin1String("size"), double(m.size)},
                                     {QLatin1String("subject"), encoded(m.subject)},
                                     {QLatin1String("from"), encoded(m.from)},
                                     {QLatin1String("date"), encoded(m.date)},
                                     {QLatin1String("messageId"), encoded(m.messageId)},
                                     {QLatin1String("text"), encoded(m.text)},
                                     {QLatin1String("vcards"), vcardArray}});
    }
    const QJsonObject root{{QLatin1String("uidValidity"), double(uidValidity)},
                           {QLatin1String("highestUid"), double(highestUid)},
                           {QLatin1String("uidNext"), double(uidNext)},
                           {QLatin1String("exists"), double(exists)},
                           {QLatin1String("cards"), cardArray}};
    WriteOptions options = WriteOptions::unsynced(); // rebuilt from the server when lost
    options.permissions = 0600;                      // other people's cards and addresses
    WriteFileWhole(path, QJsonDocument(root).toJson(QJsonDocument::Compact), options);
}

QString ImapCacheFileName(const QString& host, quint16 port, const QByteArray& user, const QByteArray& folder)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // '\n' keeps the parts apart: without it port 14 with user "3x" and port 143 with user "x"
    // would both give "143x". Only the host ignores case.
    const QByteArray key = host.toLower().toUtf8() + '\n' + QByteArray::number(port) + '\n' + user + '\n' + folder;
    hash.addData(key);
    // 32 hex digits stand for the first 16 of the digest's 32 bytes.
    return QString::fromLatin1(hash.result().toHex().left(32)) + QLatin1String(".json");
}
