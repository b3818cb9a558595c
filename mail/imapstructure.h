#pragma once

#include "mail/imapresponse.h"

#include <QByteArray>
#include <QByteArrayList>

#include <utility>
#include <vector>

// Fetching a large card message in parts (RFC 3501 §6.4.5 BODY.PEEK[section]): its BODYSTRUCTURE
// says which parts can give what the program keeps - plain text, vCards, anything named *.vcf -
// and only those are fetched, so a photo beside a card never crosses the network. The parts are
// put together again under the message's own header and boundary; the parser reads the result
// exactly as it reads the whole message.
namespace Imap {

struct PartPlan {
    bool whole = true;       // fetch BODY[] (a single part, or a structure not read plainly)
    QByteArray boundary;     // of the top-level multipart
    QByteArrayList sections; // the parts to fetch, in the order of the message ("1", "2.1")
};

// The plan for a message from its BODYSTRUCTURE item. Anything unusual (a part named in encoded
// form, a structure nested too deep, no boundary) asks for the whole message.
PartPlan planFetch(const Item& bodyStructure);

// The message again from its header (BODY[HEADER], blank line included) and its parts (each the
// part's MIME header BODY[n.MIME] and its body BODY[n]), under the boundary.
QByteArray assembleParts(const QByteArray& header, const QByteArray& boundary,
                         const std::vector<std::pair<QByteArray, QByteArray>>& parts);

} // namespace Imap
