#include "cardmail/messagecards.h"

#include "cardfile/base64.h"
#include "cardfile/cardform.h"
#include "cardrecord/error.h"
#include "cardrecord/vcardexchange.h"

namespace MessageCards {
namespace {

// A line with the tags of an HTML wrapper (<pre>, </pre>, <br>) and the blanks around it removed.
QByteArray withoutTags(const QByteArray& line)
{
    QByteArray text = line;
    for (qsizetype open = text.indexOf('<'); open >= 0; open = text.indexOf('<')) {
        const qsizetype close = text.indexOf('>', open);
        if (close < 0)
            break;
        text.remove(open, close - open + 1);
    }
    return text.trimmed();
}

} // namespace

std::optional<QByteArrayList> CardFileOfBody(const QByteArrayList& bodyLines)
{
    const QByteArray marker(CardMarker);
    qsizetype at = 0;
    while (at < bodyLines.size() && withoutTags(bodyLines[at]) != marker)
        ++at;
    if (at == bodyLines.size())
        return std::nullopt;
    QByteArrayList cardFile{marker};
    QByteArray pending;
    // A relay that re-wraps long lines (RFC 5322 §2.1.1) continues one with CR LF and a blank;
    // Base64 holds no blanks, so a line that starts with one belongs to the line before.
    const auto takePending = [&]() -> std::optional<bool> {
        if (pending.isEmpty())
            return false;
        QByteArray once;
        QByteArray twice;
        try {
            once = Base64::Decode(pending);
            twice = Base64::Decode(once);
        } catch (const VelmoraError&) {
            return std::nullopt;
        }
        cardFile.append(once);
        pending.clear();
        return twice == "END:ORBINE";
    };
    for (qsizetype i = at + 1; i < bodyLines.size(); ++i) {
        const QByteArray line = withoutTags(bodyLines[i]);
        if (!bodyLines[i].isEmpty() && (bodyLines[i].front() == ' ' || bodyLines[i].front() == '\t')) {
            pending += line;
            continue;
        }
        const std::optional<bool> ended = takePending();
        if (!ended)
            return std::nullopt; // a line of the block that does not decode: a damaged card
        if (*ended)
            return cardFile;
        pending = line;
    }
    const std::optional<bool> ended = takePending();
    return ended && *ended ? std::optional<QByteArrayList>(cardFile) : std::nullopt;
}

QList<MessageCard> CardsOf(const RetrievedMessage& message)
{
    if (const std::optional<QByteArrayList> cardFile = CardFileOfBody(message.textLines())) {
        MessageCard one{*cardFile, CardOfCardFile(*cardFile), {}};
        // Lines that decode and still give no field at all are a damaged card, not an empty one.
        if (one.card == TmsVCard())
            throw VelmoraError(NotACardText());
        return {one};
    }
    QList<MessageCard> cards;
    for (const QByteArray& vcard : message.vcards)
        for (VCard::Contact& contact : VCard::ReadContacts(vcard))
            cards.append({CardFileLines(contact.card), std::move(contact.card), std::move(contact.source)});
    if (cards.isEmpty())
        throw VelmoraError(NotACardText());
    return cards;
}

QString NotACardText()
{
    return QStringLiteral("邮件中没有完整的名片（名片行缺失或已损坏）");
}

} // namespace MessageCards
