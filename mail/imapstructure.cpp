#include "mail/imapstructure.h"

namespace Imap {

namespace {

// True when a string anywhere in the item names a vCard file, or is in an encoded form that may
// hide one (RFC 2047 "=?", RFC 2231 parameters are decoded by the server, but a name* key stays).
bool mayNameVCard(const Item& item)
{
    if (item.isList())
        return std::any_of(item.items.begin(), item.items.end(), mayNameVCard);
    const QByteArray lower = item.text.toLower();
    return lower.contains("vcf") || lower.contains("=?") || lower.contains("vcard") || lower.endsWith('*');
}

// The leaves of a body structure in the order of the message, with their section numbers.
bool collectLeaves(const Item& body, const QByteArray& section, QByteArrayList& wanted, int depth)
{
    if (!body.isList() || body.items.empty() || depth > 20)
        return false;
    if (body.items.front().isList()) { // multipart: the parts, then the subtype
        int n = 0;
        for (const Item& child : body.items) {
            if (!child.isList())
                break;
            ++n;
            const QByteArray number = QByteArray::number(n);
            if (!collectLeaves(child, section.isEmpty() ? number : section + '.' + number, wanted, depth + 1))
                return false;
        }
        return true;
    }
    if (body.items.size() < 7 || !body.items[0].isString() || !body.items[1].isString())
        return false;
    const QByteArray type = body.items[0].text.toLower();
    const QByteArray subtype = body.items[1].text.toLower();
    // What the reader keeps (RetrievedMessage): plain text that is no attachment and vCards -
    // text/vcard, text/x-vcard, text/directory or a part named *.vcf. A plain text attachment is
    // fetched all the same; the reader decides.
    const bool text =
        type == "text" && (subtype == "plain" || subtype == "vcard" || subtype == "x-vcard" || subtype == "directory");
    // A forwarded message (message/rfc822) is fetched whole: it may be a card message itself.
    const bool forwarded = type == "message" && subtype == "rfc822";
    if (text || forwarded || mayNameVCard(body))
        wanted.append(section);
    return true;
}

// RFC 3501 §7.4.2: after the parts and the subtype of a multipart come its parameters.
QByteArray boundaryOf(const Item& body)
{
    size_t i = 0;
    while (i < body.items.size() && body.items[i].isList())
        ++i;
    if (i + 1 >= body.items.size() || !body.items[i + 1].isList())
        return {};
    const std::vector<Item>& parameters = body.items[i + 1].items;
    for (size_t p = 0; p + 1 < parameters.size(); p += 2)
        if (parameters[p].text.compare("boundary", Qt::CaseInsensitive) == 0)
            return parameters[p + 1].text;
    return {};
}

} // namespace

PartPlan planFetch(const Item& bodyStructure)
{
    PartPlan plan;
    if (!bodyStructure.isList() || bodyStructure.items.empty() || !bodyStructure.items.front().isList())
        return plan; // a single part: the whole message is its text
    const QByteArray boundary = boundaryOf(bodyStructure);
    QByteArrayList wanted;
    if (boundary.isEmpty() || boundary.contains('\r') || boundary.contains('\n') ||
        !collectLeaves(bodyStructure, QByteArray(), wanted, 0))
        return plan;
    plan.whole = false;
    plan.boundary = boundary;
    plan.sections = wanted;
    return plan;
}

QByteArray assembleParts(const QByteArray& header, const QByteArray& boundary,
                         const std::vector<std::pair<QByteArray, QByteArray>>& parts)
{
    // RFC 2046 §5.1.1: the line end before a delimiter belongs to the delimiter.
    QByteArray message = header;
    for (const auto& [mimeHeader, body] : parts) {
        message += "--" + boundary + "\r\n";
        message += mimeHeader;
        message += body;
        message += "\r\n";
    }
    message += "--" + boundary + "--\r\n";
    return message;
}

} // namespace Imap
