/*
 * Turns WebDAV multistatus bodies into DavResponse records and writes the XML bodies of the
 * requests. Reading goes down level by level, from ParseMultistatus through readResponse and
 * readPropstat to readProp. Each helper is entered with the reader on its element's start tag and
 * leaves it on the matching end tag, so the caller's loop goes on with the next sibling. The
 * helpers report no errors: the reader remembers them, and ParseMultistatus asks once at the end.
 * Elements are matched by namespace URI and local name, so the prefixes a server chooses do not
 * matter.
 */
#include "carddav/davxml.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {
const QString Dav = QStringLiteral("DAV:");
const QString CardDav = QStringLiteral("urn:ietf:params:xml:ns:carddav");

// The text of the <href> inside the current element, which the reader stands at.
QString hrefInside(QXmlStreamReader& xml)
{
    // Stays empty when there is no href; of several, the last one wins.
    QString href;
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("href") && xml.namespaceUri() == Dav)
            href = xml.readElementText().trimmed();
        else
            xml.skipCurrentElement();
    }
    return href;
}

// The properties of one <prop>, into the response when their propstat says 200.
void readProp(QXmlStreamReader& xml, DavResponse& r)
{
    // readElementText accepts text only: a child element inside one of these text properties sets
    // the reader's error, and ParseMultistatus then rejects the whole body.
    while (xml.readNextStartElement()) {
        const QStringView name = xml.name();
        const bool dav = xml.namespaceUri() == Dav;
        if (dav && name == QLatin1String("getetag")) {
            r.etag = xml.readElementText().trimmed();
        } else if (dav && name == QLatin1String("displayname")) {
            r.displayName = xml.readElementText().trimmed();
        } else if (!dav && xml.namespaceUri() == CardDav && name == QLatin1String("address-data")) {
            // Not trimmed, unlike the other texts: the card's line ends belong to its data.
            r.vcard = xml.readElementText().toUtf8();
        } else if (!dav && xml.namespaceUri() == CardDav && name == QLatin1String("addressbook-home-set")) {
            r.addressBookHome = hrefInside(xml);
        } else if (dav && name == QLatin1String("current-user-principal")) {
            r.principal = hrefInside(xml);
        } else if (dav && name == QLatin1String("resourcetype")) {
            while (xml.readNextStartElement()) {
                if (xml.name() == QLatin1String("addressbook") && xml.namespaceUri() == CardDav)
                    r.isAddressBook = true;
                // Needed for the address book element too: it moves the reader to that element's
                // end, so the loop sees the next type and not a child.
                xml.skipCurrentElement();
            }
        } else if (dav && name == QLatin1String("supported-report-set")) {
            // supported-report/report/<name>
            while (xml.readNextStartElement()) {
                // The names of the two wrapping levels are not checked, and the innermost name is
                // stored without its namespace: a report element holding D:sync-collection adds
                // "sync-collection".
                while (xml.readNextStartElement()) {
                    while (xml.readNextStartElement()) {
                        r.supportedReports.append(xml.name().toString());
                        xml.skipCurrentElement();
                    }
                }
            }
        } else {
            // Without the skip, the next readNextStartElement would step into the unknown property
            // and could take a child of it for a property of its own.
            xml.skipCurrentElement();
        }
    }
}

void readPropstat(QXmlStreamReader& xml, DavResponse& r)
{
    // Collected apart because the status usually follows the prop: whether the values count is
    // known only once the whole propstat is read.
    DavResponse props;
    int status = 0;
    while (xml.readNextStartElement()) {
        if (xml.namespaceUri() == Dav && xml.name() == QLatin1String("prop"))
            readProp(xml, props);
        else if (xml.namespaceUri() == Dav && xml.name() == QLatin1String("status"))
            status = StatusOfLine(xml.readElementText());
        else
            xml.skipCurrentElement();
    }
    // Any 2xx counts: 200 / 100 is 2, while 404 / 100 is 4 and its properties are dropped. A
    // missing or unreadable status is 0 and drops them as well.
    if (status / 100 != 2)
        return;
    // A response may hold several propstats. Only values that are not empty are copied, so a later
    // one adds to what an earlier one gave and does not erase it.
    const auto take = [](auto& into, const auto& from) {
        if (!from.isEmpty())
            into = from;
    };
    take(r.etag, props.etag);
    take(r.displayName, props.displayName);
    take(r.vcard, props.vcard);
    take(r.principal, props.principal);
    take(r.addressBookHome, props.addressBookHome);
    take(r.supportedReports, props.supportedReports);
    r.isAddressBook = r.isAddressBook || props.isAddressBook;
}

DavResponse readResponse(QXmlStreamReader& xml)
{
    // The status stays at its default of 200 unless the response has a status element of its own.
    // A propstat with 404 therefore leaves 200 here, with the properties it names still empty.
    DavResponse r;
    while (xml.readNextStartElement()) {
        if (xml.namespaceUri() == Dav && xml.name() == QLatin1String("href"))
            r.href = xml.readElementText().trimmed();
        else if (xml.namespaceUri() == Dav && xml.name() == QLatin1String("status"))
            r.status = StatusOfLine(xml.readElementText());
        else if (xml.namespaceUri() == Dav && xml.name() == QLatin1String("propstat"))
            readPropstat(xml, r);
        else
            xml.skipCurrentElement();
    }
    return r;
}

QByteArray propfind(const std::initializer_list<std::pair<QString, const char*>>& props)
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.writeStartDocument();
    // Declared before the first element, so both prefixes are written on the root and the elements
    // below reuse them; otherwise the writer would make up prefixes of its own.
    w.writeNamespace(Dav, QStringLiteral("D"));
    w.writeNamespace(CardDav, QStringLiteral("C"));
    w.writeStartElement(Dav, QStringLiteral("propfind"));
    w.writeStartElement(Dav, QStringLiteral("prop"));
    for (const auto& [ns, name] : props)
        w.writeEmptyElement(ns, QLatin1String(name));
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return out;
}
} // namespace

int StatusOfLine(const QString& line)
{
    // "HTTP/1.1 404 Not Found" splits into four words and the second gives 404. simplified() first
    // folds runs of spaces and line breaks, which would otherwise yield empty words and shift the
    // count. A lone "HTTP/1.1" or a second word that is no number gives 0.
    const QStringList words = line.simplified().split(u' ');
    return words.size() >= 2 ? words[1].toInt() : 0;
}

std::optional<Multistatus> ParseMultistatus(const QByteArray& body)
{
    QXmlStreamReader xml(body);
    if (!xml.readNextStartElement() || xml.namespaceUri() != Dav || xml.name() != QLatin1String("multistatus"))
        return std::nullopt;
    // A multistatus without responses is a valid, empty answer, distinct from nullopt.
    Multistatus m;
    while (xml.readNextStartElement()) {
        if (xml.namespaceUri() == Dav && xml.name() == QLatin1String("response"))
            m.responses.append(readResponse(xml));
        else if (xml.namespaceUri() == Dav && xml.name() == QLatin1String("sync-token"))
            m.syncToken = xml.readElementText().trimmed();
        else
            xml.skipCurrentElement();
    }
    // Broken or cut-off XML ends the loops just as a normal end tag does. Without this check, half
    // a body would pass for a complete but shorter list of cards.
    if (xml.hasError())
        return std::nullopt;
    // Without an href the properties belong to no known resource, so a single such response
    // rejects the whole answer.
    for (const DavResponse& r : m.responses)
        if (r.href.isEmpty())
            return std::nullopt;
    return m;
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
    return propfind({{Dav, "resourcetype"},
                     {Dav, "displayname"},
                     {Dav, "supported-report-set"},
                     {Dav, "current-user-principal"},
                     {CardDav, "addressbook-home-set"}});
}

QByteArray propfindEtags()
{
    // The resourcetype lets readProp mark a response that stands for an address book and not for a
    // card in it.
    return propfind({{Dav, "getetag"}, {Dav, "resourcetype"}});
}

// RFC 6352 §8.7
QByteArray multiget(const QStringList& hrefs)
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.writeStartDocument();
    w.writeNamespace(Dav, QStringLiteral("D"));
    w.writeNamespace(CardDav, QStringLiteral("C"));
    w.writeStartElement(CardDav, QStringLiteral("addressbook-multiget"));
    w.writeStartElement(Dav, QStringLiteral("prop"));
    w.writeEmptyElement(Dav, QStringLiteral("getetag"));
    w.writeEmptyElement(CardDav, QStringLiteral("address-data"));
    w.writeEndElement();
    // The hrefs follow the prop, one element each. The writer escapes XML characters such as &,
    // but leaves percent-encoding as it was passed in.
    for (const QString& href : hrefs)
        w.writeTextElement(Dav, QStringLiteral("href"), href);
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
    // An empty token still writes the element, which in RFC 6578 asks for a first, full listing;
    // level 1 limits the report to the direct members of the collection.
    w.writeTextElement(Dav, QStringLiteral("sync-token"), token);
    w.writeTextElement(Dav, QStringLiteral("sync-level"), QStringLiteral("1"));
    w.writeStartElement(Dav, QStringLiteral("prop"));
    w.writeEmptyElement(Dav, QStringLiteral("getetag"));
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return out;
}

} // namespace DavBody
