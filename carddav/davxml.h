#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// One <response> of a WebDAV multistatus (RFC 4918 §14.16) with the properties CardDAV needs.
struct DavResponse {
    QString href;                 // as the server wrote it (percent-encoded path or full URL)
    int status = 200;             // the response's own status, else the status of the propstat with the data
    QString etag;                 // getetag, quotes kept
    QByteArray vcard;             // address-data (RFC 6352 §10.4), UTF-8
    QString displayName;          // displayname
    bool isAddressBook = false;   // resourcetype holds CARDDAV:addressbook
    QString principal;            // current-user-principal/href
    QString addressBookHome;      // addressbook-home-set/href
    QStringList supportedReports; // local names of supported-report-set
};

struct Multistatus {
    QList<DavResponse> responses;
    QString syncToken; // RFC 6578 §6.4
};

// Reads a 207 body; nothing when it is not a well-formed multistatus.
std::optional<Multistatus> ParseMultistatus(const QByteArray& body);

// "200" of "HTTP/1.1 200 OK"; 0 when unreadable.
int StatusOfLine(const QString& line);

// Request bodies.
namespace DavBody {
QByteArray propfindPrincipal(); // current-user-principal
QByteArray propfindHome();      // addressbook-home-set
// resourcetype, displayname, supported-report-set, current-user-principal, addressbook-home-set
QByteArray propfindBooks();
QByteArray propfindEtags(); // getetag, resourcetype
QByteArray multiget(const QStringList& hrefs);
QByteArray syncCollection(const QString& token);
} // namespace DavBody
