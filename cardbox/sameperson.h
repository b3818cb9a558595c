#pragma once

#include <QByteArrayList>
#include <QDateTime>

class TmsVCard;

// When two cards are one person's, and which of them the collection keeps: a card is the same
// person's as a stored one when an e-mail address of the one is among the other's (the sender's
// address counts for a received card). Of two cards of one person the newer replaces the older;
// a card without a date (an import) never replaces one.
namespace SamePersonRule {

enum class Decision {
    Beside,     // another person of the same name: a file of its own
    Replace,    // the same person's newer card
    KeepStored, // the same person's stored card is as new or newer
};

// The card's e-mail addresses, trimmed and in lower case, and the sender's bare address.
QByteArrayList AddressesOf(const TmsVCard& card, const QString& sender = {});

Decision Decide(const QByteArrayList& incoming, const QDateTime& incomingDate, const QByteArrayList& stored,
                qint64 storedMtimeNs);

} // namespace SamePersonRule
