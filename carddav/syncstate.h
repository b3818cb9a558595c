#pragma once

#include <QByteArray>
#include <QMap>
#include <QSet>
#include <QString>

// What the last sync left of one address book: for each card the server's href and ETag, its UID
// and the local file with the digest of its bytes then, so that the next sync tells which side
// changed. Kept as JSON in the data folder's carddav/, under a digest of URL, user and address
// book. A save during a sync writes only what changed since the whole was last written, into a
// second file beside it ("….recent.json"), so that saving after each step of a large upload costs
// the steps, not the book; the whole is written again once that grows and when the sync ends.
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
    // whole: the whole state into its file and the file of recent changes removed; else the
    // changes alone when they are few beside the whole.
    void save(bool whole = true);

    const QMap<QString, SyncEntry>& entries() const { return m_entries; }
    void put(const SyncEntry& entry)
    {
        m_entries.insert(entry.href, entry);
        m_changed.insert(entry.href);
    }
    void drop(const QString& href)
    {
        if (m_entries.remove(href))
            m_changed.insert(href);
    }
    void setListed(const QString& href)
    {
        if (const auto it = m_entries.find(href); it != m_entries.end() && !it->listed) {
            it->listed = true;
            m_changed.insert(href);
        }
    }
    const QString& syncToken() const { return m_syncToken; }
    void setSyncToken(const QString& token) { m_syncToken = token; }

private:
    QString recentPath() const;
    void takeRecent(const QByteArray& bytes);

    QString m_path;
    QString m_syncToken;
    QMap<QString, SyncEntry> m_entries;
    QSet<QString> m_changed; // hrefs put or dropped since the whole was written
    qint64 m_generation = 0; // of the whole; the recent file names the one it adds to
    // The files hold what this state holds, its token being savedToken: a sync with nothing to
    // do writes nothing.
    bool m_onDisk = false;
    QString m_savedToken;
};

// SHA-256 (hex) of the bytes.
QByteArray DigestOf(const QByteArray& bytes);
