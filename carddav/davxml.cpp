/*
 * Writes the XML bodies of the CardDAV requests and reads the multistatus answers chunk by chunk.
 * Answer bytes pass XmlRunCap, which shortens overlong text, and enter an incremental
 * QXmlStreamReader whose tokens drive started() and ended(). These keep a stack with one Node per
 * open element, so an element counts only in its expected place. Values gather in m_props until
 * their propstat closes, go to m_response when its status is 2xx, and leave with the closed
 * response for m_each or the result list. The chunks must be fed in order, then finish() called
 * once, as it moves the result out.
 */
#include "carddav/davxml.h"

#include <QXmlStreamWriter>
#include <utility>

namespace {
// Elements are matched by these namespace URIs and not by prefix, since each server picks its own
// prefixes.
const QString Dav = QStringLiteral("DAV:");
const QString CardDav = QStringLiteral("urn:ietf:params:xml:ns:carddav");
// Put where a text run was cut: a noncharacter no card holds (U+FDD0).
constexpr char16_t CutMark = 0xFDD0;

QByteArray propfind(const std::initializer_list<std::pair<QString, const char*>>& props)
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.writeStartDocument();
    w.writeNamespace(Dav, QStringLiteral("D"));
    w.writeNamespace(CardDav, QStringLiteral("C"));
    w.writeStartElement(Dav, QStringLiteral("propfind"));
    w.writeStartElement(Dav, QStringLiteral("prop"));
    // An empty element needs no end call of its own, so the two ends below close prop and then
    // propfind.
    for (const auto& [ns, name] : props)
        w.writeEmptyElement(ns, QLatin1String(name));
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return out;
}

// The start of a REPORT that asks for each card's ETag and vCard.
void StartCardReport(QXmlStreamWriter& w, const QString& report)
{
    w.writeStartDocument();
    w.writeNamespace(Dav, QStringLiteral("D"));
    w.writeNamespace(CardDav, QStringLiteral("C"));
    w.writeStartElement(CardDav, report);
    w.writeStartElement(Dav, QStringLiteral("prop"));
    w.writeEmptyElement(Dav, QStringLiteral("getetag"));
    w.writeEmptyElement(CardDav, QStringLiteral("address-data"));
    // Closes prop but leaves the report element open: multiget() adds the hrefs and queryAll() the
    // filter after it, and each closes the report itself.
    w.writeEndElement();
}
} // namespace

// Takes the second word of a status line: "HTTP/1.1 404 Not Found" gives 404. A line of fewer than
// two words, or a second word that is no number, gives 0, which callers must not take for success.
int StatusOfLine(const QString& line)
{
    const QStringList words = line.simplified().split(u' ');
    return words.size() >= 2 ? words[1].toInt() : 0;
}

// QXmlStreamReader keeps a whole text or tag until its end comes, so the bytes pass this first: a
// text run is cut after RunLimit bytes (at a character and entity boundary, marked with CutMark),
// a tag over TagLimit makes the answer unreadable.
QByteArray XmlRunCap::pass(const QByteArray& in)
{
    QByteArray out;
    out.reserve(in.size());
    for (const char c : in) {
        const bool content = m_state == State::Text || m_state == State::CData;
        if (content && keep(c))
            out.append(c);
        else if (!content)
            out.append(c);
        // m_last and the state outlive the call, so a "-->" or "]]>" split between two chunks is
        // still recognised. The byte must be in m_last, and already in out if kept, before step()
        // looks at them.
        m_last = (m_last << 8) | quint8(c);
        step(c, out);
    }
    return out;
}

// Whether a byte of text or CDATA is kept: all until the limit, then to the end of the character.
bool XmlRunCap::keep(char c)
{
    ++m_run;
    const bool continuation = (quint8(c) & 0xC0) == 0x80;
    // Cutting waits for a boundary, as half a character or entity would make the XML malformed.
    // With "é" (C3 A9) across the limit, A9 is still kept and dropping begins at the next byte; an
    // "&amp;" begun before the limit is kept up to its ";".
    if (!m_dropping && m_run > RunLimit && !continuation && !m_inEntity)
        m_dropping = true;
    if (!m_dropping)
        return true;
    // In CDATA nothing more is kept, not even the closing "]]>", which step() writes back.
    return (m_state == State::Text && c == '<'); // the next tag is kept
}

void XmlRunCap::step(char c, QByteArray& out)
{
    switch (m_state) {
    case State::Text:
        if (c == '&')
            m_inEntity = true;
        else if (c == ';')
            m_inEntity = false;
        if (c == '<') {
            // pass() has already appended the "<", so the mark (U+FDD0 in UTF-8) goes one byte
            // before the end and becomes the last character of the text.
            if (m_dropping)
                out.insert(out.size() - 1, "\xEF\xB7\x90");
            enter(State::Tag);
        }
        return;
    case State::Tag:
        if (++m_run > TagLimit)
            m_bad = true;
        // The "<" counted as 1, so "<!--" is complete at 4 and "<![CDATA[" at 9, when m_head holds
        // the eight bytes before. A ">" within quotes does not end the tag: at the ">" of a="x>y"
        // m_quote is still the double quote. The other kind of quote inside leaves m_quote as it
        // is.
        if (m_run == 4 && (m_last & 0xFFFFFF) == 0x212D2D) // "!--"
            m_state = State::Comment;
        else if (m_run == 9 && m_head == "<![CDATA")
            enter(State::CData);
        else if (c == '"' || c == '\'')
            m_quote = m_quote == 0 ? c : (m_quote == c ? 0 : m_quote);
        else if (c == '>' && m_quote == 0)
            enter(State::Text);
        if (m_run < 9)
            m_head.append(c);
        return;
    case State::Comment:
        if (c == '>' && (m_last & 0xFFFFFF) == 0x2D2D3E)
            enter(State::Text);
        return;
    case State::CData:
        if (c == '>' && (m_last & 0xFFFFFF) == 0x5D5D3E) {
            // The end of the section was dropped with the rest, so it is supplied again here;
            // without it the reader would take the following tags for text.
            if (m_dropping)
                out.append("\xEF\xB7\x90]]>");
            enter(State::Text);
        }
        return;
    }
}

void XmlRunCap::enter(State state)
{
    m_state = state;
    // A tag's count starts at 1 because its "<" was consumed in the Text state.
    m_run = state == State::Tag ? 1 : 0;
    m_head = state == State::Tag ? QByteArray("<") : QByteArray();
    m_quote = 0;
    m_dropping = false;
    m_inEntity = false;
}

void MultistatusReader::feed(const QByteArray& chunk)
{
    if (m_bad)
        return;
    m_xml.addData(m_cap.pass(chunk));
    m_bad = m_cap.bad();
    readTokens();
}

std::optional<Multistatus> MultistatusReader::finish()
{
    readTokens();
    // A body cut short leaves the reader with an error and gives nothing here. Responses already
    // handed to m_each are not taken back, so the receiver must not treat them as a complete
    // answer before this succeeds.
    if (m_bad || m_xml.hasError() || !m_path.empty() || !m_xml.atEnd())
        return std::nullopt;
    return std::move(m_result);
}

// Tokens as far as the data go; a body cut short waits for more (PrematureEndOfDocumentError).
void MultistatusReader::readTokens()
{
    while (!m_bad && !m_xml.atEnd()) {
        switch (m_xml.readNext()) {
        case QXmlStreamReader::StartElement:
            started();
            break;
        case QXmlStreamReader::EndElement:
            ended();
            break;
        case QXmlStreamReader::Characters:
            if (m_textLimit >= 0) {
                const QStringView text = m_xml.text();
                // CDATA sections and comments split one text into several tokens, so the pieces
                // are added up against one limit. With limit 10 and 8 characters held, a piece of
                // 5 adds 2 and sets m_textCut. The mark reports a cut that XmlRunCap made earlier.
                m_textCut = m_textCut || m_text.size() + text.size() > m_textLimit || text.contains(CutMark);
                m_text.append(text.left(m_textLimit - m_text.size()));
            }
            break;
        case QXmlStreamReader::Invalid:
            m_bad = m_xml.error() != QXmlStreamReader::PrematureEndOfDocumentError;
            return;
        default:
            break;
        }
    }
}

void MultistatusReader::capture(qsizetype limit)
{
    m_text.clear();
    // A limit of -1 means that no text is being collected; readTokens() then ignores characters.
    m_textLimit = limit;
    m_textCut = false;
}

QString MultistatusReader::captured(bool trimmed)
{
    m_textLimit = -1;
    QString text = std::exchange(m_text, {});
    return trimmed ? text.trimmed() : text;
}

void MultistatusReader::started()
{
    const bool dav = m_xml.namespaceUri() == Dav;
    const QStringView name = m_xml.name();
    const Node parent = m_path.empty() ? Node::Other : m_path.back();
    Node node = Node::Other;
    if (m_path.empty()) {
        m_bad = !dav || name != QLatin1String("multistatus");
        node = Node::Multistatus;
    } else if (!m_property.isEmpty()) {
        // m_property stays set until endProperty(), so everything below a property comes here.
        // startProperty() pushes its own node; pushing another would put the stack out of step
        // with ended().
        return startProperty();
    } else if (parent == Node::Multistatus && dav && name == QLatin1String("response")) {
        node = Node::Response;
        m_response = {};
    } else if (parent == Node::Multistatus && dav && name == QLatin1String("sync-token")) {
        node = Node::SyncToken;
    } else if ((parent == Node::Response || parent == Node::Propstat) && dav && name == QLatin1String("status")) {
        node = Node::Status;
    } else if (parent == Node::Response && dav && name == QLatin1String("href")) {
        node = Node::Href;
    } else if (parent == Node::Response && dav && name == QLatin1String("propstat")) {
        node = Node::Propstat;
        m_props = {};
        m_propstatStatus = 0;
    } else if (parent == Node::Propstat && dav && name == QLatin1String("prop")) {
        node = Node::Prop;
    } else if (parent == Node::Prop) {
        node = Node::Property;
        m_property = name.toString();
        m_propertyNs = m_xml.namespaceUri().toString();
        const bool card = m_propertyNs == CardDav && m_property == QLatin1String("address-data");
        capture(card ? VCardLimit : TextLimit);
    }
    if (node == Node::Status || node == Node::Href || node == Node::SyncToken)
        capture(TextLimit);
    // Unknown elements are pushed as Other, so an href or status nested in one does not match its
    // parent and is ignored.
    m_path.push_back(node);
}

// An element inside a property: the href of a principal or home, the book's type, a report offered.
void MultistatusReader::startProperty()
{
    const QStringView name = m_xml.name();
    const Node parent = m_path.back();
    Node node = Node::Other;
    if (m_property == QLatin1String("supported-report-set")) {
        // RFC 3253 §3.1.5 nests supported-report/report/NAME; some servers leave out <report>.
        if (name == QLatin1String("supported-report") || name == QLatin1String("report"))
            node = Node::Wrapper;
        else if ((parent == Node::Property || parent == Node::Wrapper) && m_props.supportedReports.size() < 64)
            m_props.supportedReports.append(name.toString());
    } else if (m_property == QLatin1String("resourcetype")) {
        // Several types stand side by side, such as collection and addressbook, so a later one
        // must not reset the flag.
        m_props.isAddressBook =
            m_props.isAddressBook || (m_xml.namespaceUri() == CardDav && name == QLatin1String("addressbook"));
    } else if (m_xml.namespaceUri() == Dav && name == QLatin1String("href")) {
        node = Node::Href;
        capture(TextLimit);
    }
    m_path.push_back(node);
}

void MultistatusReader::ended()
{
    if (m_path.empty())
        return;
    const Node node = m_path.back();
    m_path.pop_back();
    const Node parent = m_path.empty() ? Node::Other : m_path.back();
    switch (node) {
    case Node::Href:
        // An href in any property but current-user-principal lands in addressBookHome. A request
        // for another property that holds an href needs its own case here.
        if (!m_property.isEmpty()) {
            const QString href = captured();
            (m_property == QLatin1String("current-user-principal") ? m_props.principal : m_props.addressBookHome) =
                href;
        } else {
            m_response.textTooLong = m_response.textTooLong || m_textCut;
            m_response.href = captured();
        }
        break;
    case Node::Status:
        (parent == Node::Propstat ? m_propstatStatus : m_response.status) = StatusOfLine(captured());
        break;
    case Node::SyncToken:
        m_result.syncToken = captured();
        break;
    case Node::Property:
        endProperty();
        break;
    case Node::Propstat:
        endPropstat();
        break;
    case Node::Response:
        // A response that names no resource makes the whole answer unreadable, not just that
        // entry.
        if (m_response.href.isEmpty())
            m_bad = true;
        else if (m_each)
            m_each(std::move(m_response));
        else
            m_result.responses.append(std::move(m_response));
        m_response = {};
        break;
    default:
        break;
    }
}

void MultistatusReader::endProperty()
{
    const bool dav = m_propertyNs == Dav;
    // Must come before captured(), which sets the limit to -1. If an inner href already took the
    // text, the limit is -1 and m_textCut belongs to that href, not to this property.
    const bool cut = m_textCut && m_textLimit >= 0;
    const bool card = m_propertyNs == CardDav && m_property == QLatin1String("address-data");
    // A vCard keeps its outer white space; the other values are trimmed.
    const QString text = captured(!card);
    if (dav && m_property == QLatin1String("getetag")) {
        m_props.etag = text;
        m_props.textTooLong = m_props.textTooLong || cut;
    } else if (dav && m_property == QLatin1String("displayname")) {
        m_props.displayName = text; // a name cut at the limit is still a name
    } else if (card) {
        // A cut card is reported by the flag alone, so that its truncated text cannot pass for the
        // whole card.
        m_props.vcardTooLarge = cut;
        if (!cut)
            m_props.vcard = text.toUtf8();
    }
    // Until this is cleared, started() would take the next property for a child of this one.
    m_property.clear();
    m_propertyNs.clear();
}

// The propstat's properties into the response when its status says 2xx.
void MultistatusReader::endPropstat()
{
    // The status usually follows the properties, so they can be judged only at the end. Properties
    // the server lacks come in a propstat with 404 and are dropped here; a missing status counts
    // as 0 and is dropped too.
    if (m_propstatStatus / 100 != 2)
        return;
    // Only filled values are taken, so a second 2xx propstat without an ETag does not erase the
    // first one's.
    const auto take = [](auto& into, const auto& from) {
        if (!from.isEmpty())
            into = from;
    };
    take(m_response.etag, m_props.etag);
    take(m_response.displayName, m_props.displayName);
    take(m_response.vcard, m_props.vcard);
    take(m_response.principal, m_props.principal);
    take(m_response.addressBookHome, m_props.addressBookHome);
    take(m_response.supportedReports, m_props.supportedReports);
    m_response.isAddressBook = m_response.isAddressBook || m_props.isAddressBook;
    m_response.vcardTooLarge = m_response.vcardTooLarge || m_props.vcardTooLarge;
    m_response.textTooLong = m_response.textTooLong || m_props.textTooLong;
}

std::optional<Multistatus> ParseMultistatus(const QByteArray& body)
{
    MultistatusReader reader;
    reader.feed(body);
    return reader.finish();
}

namespace DavBody {

QByteArray propfindPrincipal()
{
    return propfind({{Dav, "current-user-principal"}});
}

QByteArray propfindHome()
{
    return propfind({{CardDav, "addressbook-home-set"}});
}

QByteArray propfindBooks()
{
    // One answer can show that a URL is an address book, with its name and reports, or else give
    // the principal or home to go on from.
    return propfind({{Dav, "resourcetype"},
                     {Dav, "displayname"},
                     {Dav, "supported-report-set"},
                     {Dav, "current-user-principal"},
                     {CardDav, "addressbook-home-set"}});
}

QByteArray propfindEtags()
{
    // resourcetype lets an address book be told from the cards in the same answer.
    return propfind({{Dav, "getetag"}, {Dav, "resourcetype"}});
}

// RFC 6352 §8.7
QByteArray multiget(const QStringList& hrefs)
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    StartCardReport(w, QStringLiteral("addressbook-multiget"));
    // The writer escapes the href for XML ("a&b" becomes "a&amp;b"); percent-encoding is left as
    // the caller gave it.
    for (const QString& href : hrefs)
        w.writeTextElement(Dav, QStringLiteral("href"), href);
    w.writeEndElement();
    w.writeEndDocument();
    return out;
}

// RFC 6352 §8.6: an empty filter matches every card of the book.
QByteArray queryAll()
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    StartCardReport(w, QStringLiteral("addressbook-query"));
    w.writeEmptyElement(CardDav, QStringLiteral("filter"));
    w.writeEndElement();
    w.writeEndDocument();
    return out;
}

// RFC 6578 §3.2
QByteArray syncCollection(const QString& token)
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.writeStartDocument();
    w.writeNamespace(Dav, QStringLiteral("D"));
    w.writeStartElement(Dav, QStringLiteral("sync-collection"));
    // An empty token asks for a first, full listing; otherwise the server reports what changed
    // since that token.
    w.writeTextElement(Dav, QStringLiteral("sync-token"), token);
    // Level 1 covers the direct members of the collection, not those of collections below it.
    w.writeTextElement(Dav, QStringLiteral("sync-level"), QStringLiteral("1"));
    w.writeStartElement(Dav, QStringLiteral("prop"));
    // The vCards are not asked for here, so changed cards have to be fetched by a request such as
    // multiget().
    w.writeEmptyElement(Dav, QStringLiteral("getetag"));
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return out;
}

} // namespace DavBody
