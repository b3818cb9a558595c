#pragma once

#include "carddav/syncplan.h"
#include "carddav/syncstate.h"
#include "mail/secureconnection.h"

#include <QMap>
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
// cards read by addressbook-multiget. An answer the server should not have given ends it with a
// failure naming server and card.
class RemoteLister {
public:
    struct Result {
        RemoteListing remote;
        QString syncToken;             // the token to keep (sync-collection), else empty
        bool tokenRefused = false;     // the server no longer knew the last token: listed whole
        bool unexpectedAnswer = false; // the book answered the listing other than 207
        QString failure;
        std::optional<RefusedCertificate> refused;
    };
    using Done = std::function<void(const Result&)>;

    explicit RemoteLister(CardDavClient& client) : m_client(client) {}
    RemoteLister(const RemoteLister&) = delete;
    RemoteLister& operator=(const RemoteLister&) = delete;

    void start(const QUrl& book, const SyncState& last, bool bySync, Done done);

private:
    void listByPropfind();
    void listBySyncCollection(const QString& token);
    void listed(const DavReply& reply);
    bool takeListed(const Multistatus& m, const QString& what);
    void fetchNext();
    void fetched(const QStringList& asked, const DavReply& reply);
    bool takeFetched(const QString& href, const DavResponse& r);
    void fail(const QString& text, std::optional<RefusedCertificate> refused = std::nullopt);

    CardDavClient& m_client;
    QUrl m_book;
    QMap<QString, SyncEntry> m_known;
    bool m_bySync = false;
    QStringList m_toFetch;
    Result m_result;
    Done m_done;
};
