/*
 * Turns a card and a From value into comparable e-mail addresses, and from two such lists and two
 * dates decides whether an incoming card stands beside, replaces or yields to a stored one.
 * Decide() compares bytes exactly, so both lists need the trimming and lower case that
 * AddressesOf() gives.
 */
#include "cardbox/sameperson.h"

#include "cardrecord/gbk.h"
#include "cardrecord/vcard.h"

#include <algorithm>

namespace SamePersonRule {

QByteArrayList AddressesOf(const TmsVCard& card, const QString& sender)
{
    QByteArrayList addresses;
    for (const QByteArray& address : {card.TelecomInfo.Email1.Address, card.TelecomInfo.Email2.Address})
        if (!address.trimmed().isEmpty())
            addresses.append(address.trimmed().toLower());
    // The bare address of a From value: what stands in angle brackets, or the whole value.
    const QByteArray from = Gbk::fromUnicode(sender);
    const qsizetype open = from.lastIndexOf('<');
    const qsizetype close = from.lastIndexOf('>');
    // With '<' at 4 and '>' at 8, the 3 bytes from 5 on are taken.
    const QByteArray bare = (open >= 0 && close > open ? from.mid(open + 1, close - open - 1) : from).trimmed();
    if (!bare.isEmpty())
        addresses.append(bare.toLower());
    return addresses;
}

Decision Decide(const QByteArrayList& incoming, const QDateTime& incomingDate, const QByteArrayList& stored,
                qint64 storedMtimeNs)
{
    const bool same = std::any_of(incoming.begin(), incoming.end(),
                                  [&](const QByteArray& email) { return !email.isEmpty() && stored.contains(email); });
    if (!same)
        return Decision::Beside;
    // The stored time is cut to whole milliseconds: 1999999 ns counts as 1 ms, so a card dated 1
    // ms ties and does not replace.
    if (!incomingDate.isValid() || incomingDate.toMSecsSinceEpoch() <= storedMtimeNs / 1000000)
        return Decision::KeepStored;
    return Decision::Replace;
}

} // namespace SamePersonRule
