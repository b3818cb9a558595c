#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// What the last sync left of one address book: for each card the server's href and ETag, its UID
// and the local file with the digest of its bytes then, so that the next sync tells which side
// changed. Kept as JSON in the data folder's carddav/, under a digest of URL, user and address
// book, written whole after every card step.
struct SyncEntry {
    QString href; // path on the server, percent-encoded as the server gives it
    QString etag;
    QString uid;
    QString file;      // the file name in card/
    QByteArray digest; // SHA-256 (hex) of the card file's bytes at the last sync
    // The file's size and time when its digest was taken: a file that still has them is not read
    // again to tell whether it changed (-1: not known, read it).
    qint64 size = -1;
    qint64 mtimeNs = -1;
    // The ETag came in a listing or multiget, not only in an upload's answer: the server is known
    // to keep the card, so its absence from a listing means it was deleted there.
    bool listed = true;
    // SHA-256 (hex) of the vCard as the server last gave or took it: an ETag that moves on the same
    // content is no change (empty: not known, the ETag decides).
    QByteArray remoteDigest;
    // The server's side of a conflict, stored here beside the card as "NAME (冲突).obn": until the
    // user deletes one of the two files, neither side of the card is changed by a sync.
    QString conflictCopy;
};

class SyncState {
public:
    // The state file of the address book (the folder is made when missing).
    static QString pathFor(const QString& dataDir, const QString& bookUrl, const QString& user,
                           const QString& extension = QStringLiteral(".json"));

    // A missing file is an empty state; an unreadable one fails with the file's name.
    static SyncState load(const QString& path);
    void save() const;

    const QMap<QString, SyncEntry>& entries() const { return m_entries; }
    void put(const SyncEntry& entry) { m_entries.insert(entry.href, entry); }
    void drop(const QString& href) { m_entries.remove(href); }
    void setListed(const QString& href)
    {
        if (const auto it = m_entries.find(href); it != m_entries.end())
            it->listed = true;
    }
    const QString& syncToken() const { return m_syncToken; }
    void setSyncToken(const QString& token) { m_syncToken = token; }

private:
    QString m_path;
    QString m_syncToken;
    QMap<QString, SyncEntry> m_entries;
};

// SHA-256 (hex) of the bytes.
QByteArray DigestOf(const QByteArray& bytes);
