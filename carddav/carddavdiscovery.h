#pragma once

#include "mail/secureconnection.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

class CardDavClient;
struct DavReply;
struct Multistatus;

// Finds the address book from what the user gave (RFC 6764 §6, RFC 6352 §7): the URL when it is
// an address book itself; else the user's principal (current-user-principal of the URL, or of
// /.well-known/carddav), its addressbook-home-set and the address books there, chosen by
// [CardDav] AddressBook (display name or last path segment) or the only one.
class CardDavDiscovery : public QObject {
    Q_OBJECT
public:
    struct Result {
        QUrl addressBook; // with trailing "/"
        QString displayName;
        bool syncCollection = false; // the server offers RFC 6578 sync-collection there
        QStringList books;           // every address book found at the user's home, by name
        QString failure;
        std::optional<RefusedCertificate> refused;
    };
    using Done = std::function<void(const Result&)>;

    CardDavDiscovery(CardDavClient& client, QObject* parent = nullptr);
    void start(const QUrl& url, const QString& wantedBook, Done done);

private:
    enum class Step { Given, WellKnown, Principal, Home };
    void propfind(const QUrl& url, int depth, Step step);
    void answered(const QUrl& url, Step step, const DavReply& reply);
    // A redirect followed, or a missing URL tried again at /.well-known/carddav: true then.
    bool followed(const QUrl& url, Step step, const DavReply& reply);
    void chooseBook(const QUrl& url, const Multistatus& m);
    QUrl wellKnown() const;
    void fail(const QString& text, std::optional<RefusedCertificate> refused = std::nullopt);

    CardDavClient& m_client;
    QUrl m_given;
    QString m_wanted;
    Done m_done;
    int m_redirects = 0;
    QStringList m_books;
};
