#pragma once

#include "cardmail/retrievedmessage.h"
#include "cardrecord/vcard.h"

#include <QByteArrayList>
#include <QList>
#include <QString>
#include <optional>

// The cards a received message carries.
namespace MessageCards {

// One card of a message, read once: its card file lines (the card block as it came, or made from
// a vCard), the card, and the contact's own vCard when it came as one.
struct MessageCard {
    QByteArrayList cardFile;
    TmsVCard card;
    QByteArray vcard;
};

// The card of a received body in card file form (the marker line, then each line decoded once),
// read tolerantly: the block starts at the marker line (text before it, such as a greeting or an
// HTML wrapper, is ignored), a line that a relay wrapped (continued by a blank) is joined again,
// and the block ends with the line that decodes to the card's end line (a signature after it is
// ignored). Nothing when the body holds no complete card.
std::optional<QByteArrayList> CardFileOfBody(const QByteArrayList& bodyLines);

// The cards of a received message: its card block when it has one, else every standard vCard it
// carries (a .vcf part may hold several, a message several parts). Fails with NotACardText(), or
// the vCard reader's error, when it holds no card that can be read.
QList<MessageCard> CardsOf(const RetrievedMessage& message);

// "邮件中没有完整的名片...": the reason a card message could not be stored.
QString NotACardText();

} // namespace MessageCards
