#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QXmlStreamReader>
#include <functional>
#include <optional>
#include <vector>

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
    bool vcardTooLarge = false;   // address-data over VCardLimit: left out
    bool textTooLong = false;     // href or ETag over TextLimit: unusable
};

// What one card or one other text of an answer may take; a longer display name is cut.
constexpr qsizetype VCardLimit = 16 * 1024 * 1024;
constexpr qsizetype TextLimit = 64 * 1024;

struct Multistatus {
    QList<DavResponse> responses;
    QString syncToken; // RFC 6578 §6.4
};

// The bytes of an answer with overlong texts cut before they reach the XML reader.
class XmlRunCap {
public:
    static constexpr qint64 RunLimit = VCardLimit + 16;
    static constexpr qint64 TagLimit = 64 * 1024;
    QByteArray pass(const QByteArray& in);
    bool bad() const { return m_bad; }

private:
    enum class State { Text, Tag, Comment, CData };
    bool keep(char c);
    void step(char c, QByteArray& out);
    void enter(State state);

    State m_state = State::Text;
    qint64 m_run = 0;
    QByteArray m_head;  // the first bytes of a tag: "<!--" or "<![CDATA["
    quint32 m_last = 0; // the last bytes seen
    char m_quote = 0;
    bool m_dropping = false;
    bool m_inEntity = false;
    bool m_bad = false;
};

// A 207 body read as it arrives: memory stays within the limits above whatever the server sends.
// Each response is handed to `each` when it ends (then not kept), else kept in the result.
class MultistatusReader {
public:
    using Each = std::function<void(DavResponse&&)>;
    explicit MultistatusReader(Each each = {}) : m_each(std::move(each)) {}
    MultistatusReader(const MultistatusReader&) = delete;
    MultistatusReader& operator=(const MultistatusReader&) = delete;

    void feed(const QByteArray& chunk);
    // After the last chunk: nothing when the body was not a well-formed multistatus.
    std::optional<Multistatus> finish();

private:
    enum class Node { Other, Multistatus, Response, Propstat, Prop, Property, Wrapper, Status, Href, SyncToken };
    void readTokens();
    void started();
    void ended();
    void startProperty();
    void endProperty();
    void endPropstat();
    void capture(qsizetype limit);
    QString captured(bool trimmed = true);

    XmlRunCap m_cap;
    QXmlStreamReader m_xml;
    Each m_each;
    Multistatus m_result;
    std::vector<Node> m_path;
    QString m_property;   // the local name of the property being read, DAV: or CardDAV
    QString m_propertyNs; // its namespace
    DavResponse m_response;
    DavResponse m_props; // of the propstat being read
    int m_propstatStatus = 0;
    QString m_text;
    qsizetype m_textLimit = -1; // -1: no text being kept
    bool m_textCut = false;
    bool m_bad = false;
};

// Reads a whole 207 body; nothing when it is not a well-formed multistatus.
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
// addressbook-query for every card with its address-data
QByteArray queryAll();
QByteArray syncCollection(const QString& token);
} // namespace DavBody
