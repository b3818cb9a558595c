#pragma once

#include "carddav/syncplan.h"
#include "carddav/syncstate.h"
#include "mail/secureconnection.h"

#include <QElapsedTimer>
#include <QMap>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

class CardDavClient;
struct DavReply;
struct Multistatus;
struct DavResponse;

// The path of an href the server gave when it lies inside the address book: empty for the book
// itself, nothing when it lies outside.
std::optional<QString> PathInBook(const QUrl& book, const QString& href);

// The UID of a vCard (RFC 6350 §6.7.6): the unfolded UID line's value.
QString UidOfVCard(const QByteArray& vcard);

// Lists an address book's cards: their ETags by PROPFIND, or by RFC 6578 sync-collection what
// changed since the last sync's token over the cards that sync knew; then the new and changed
// cards read by addressbook-multiget, or by one addressbook-query of the whole book when the
// server answers a multiget slowly card by card and many are wanted. An answer the server should not have given ends it
// with a failure naming server and card.
class RemoteLister {
public:
    struct Result {
        RemoteListing remote;
        QString syncToken;             // the token to keep (sync-collection), else empty
        bool tokenRefused = false;     // the server no longer knew the last token: listed whole
        bool unexpectedAnswer = false; // the book answered the listing other than 207
        bool slowMultiget = false;     // a multiget took SlowPerCardMs or more a card
        QStringList skipped;           // cards the server sent broken, each named with why
        QString failure;
        std::optional<RefusedCertificate> refused;
    };
    // The result is handed over whole: the lister keeps no card once done.
    using Done = std::function<void(Result)>;

    explicit RemoteLister(CardDavClient& client) : m_client(client) {}
    RemoteLister(const RemoteLister&) = delete;
    RemoteLister& operator=(const RemoteLister&) = delete;

    // slowMultiget: the last sync found this server's multigets slow (Result::slowMultiget), so
    // many cards are read by the query at once.
    void start(const QUrl& book, const SyncState& last, bool bySync, bool slowMultiget, Done done);
    // The same in two halves: the listing asked with the token alone, and the last sync's state
    // given by know() before the event loop hands over the answer.
    void begin(const QUrl& book, const QString& token, bool bySync, bool slowMultiget, Done done);
    void know(const SyncState& last);

private:
    void listByPropfind();
    void takeKnown();
    void listBySyncCollection(const QString& token);
    void listed(const DavReply& reply, const QString& token);
    // One response of the listing into the result; the first that cannot be taken is kept as the failure.
    void takeListed(const DavResponse& r);
    void fetchNext();
    void fetched(const QStringList& asked, const QSet<QString>& answered, const DavReply& reply);
    void queryRest();
    void queried(const QSet<QString>& wanted, const QSet<QString>& answered, const DavReply& reply);
    void fetchInBatches(const QStringList& hrefs);
    void takeFetched(const QSet<QString>& asked, QSet<QString>& answered, const DavResponse& r);
    void skip(const QString& href, const QString& why);
    void fail(const QString& text, std::optional<RefusedCertificate> refused = std::nullopt);

    CardDavClient& m_client;
    QUrl m_book;
    QMap<QString, SyncEntry> m_known;
    bool m_bySync = false;
    int m_reported = 0;           // responses of this listing
    QString m_failure;            // of a response, said once the answer is in
    QList<QStringList> m_toFetch; // batches
    bool m_queried = false;       // the whole book was asked once: never twice
    QElapsedTimer m_batchTime;
    Result m_result;
    Done m_done;
};
