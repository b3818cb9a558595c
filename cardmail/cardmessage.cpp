/*
 * Turns card file lines into a mail message and derives its SMTP envelope. BuildCardMessage stores
 * the address and subject text as given; cardEnvelope and cardHeaderLines check and parse it later
 * and separately, so bad input fails there and not while building. cardMessageText puts the
 * headers, a blank line and the body together, and adds multipart framing only when the message
 * carries a vCard.
 */
#include "cardmail/cardmessage.h"

#include "cardfile/cardform.h"
#include "cardmail/mailaddress.h"
#include "cardmail/mailcore.h"
#include "cardmail/maildate.h"
#include "cardmail/rfc2047.h"
#include "cardrecord/error.h"
#include "cardrecord/vcard.h"

#include <QHostInfo>
#include <QRandomGenerator>

#include <algorithm>

namespace {

// Counts the header name but not the CR LF. A single word longer than this still stays whole.
constexpr qsizetype kFoldLimit = 78;
// RFC 5322 §2.1.1: no line of a message is longer than 998 characters.
constexpr qsizetype kLineLimit = 998;

QByteArray joinedAddresses(const QList<MailAddress>& mailboxes)
{
    QByteArrayList formatted;
    for (const MailAddress& mailbox : mailboxes)
        formatted.append(formatAddress(mailbox));
    return formatted.join(", ");
}

QByteArray senderText(const QByteArray& personalEmail)
{
    // Only the first mailbox counts; without one the result is empty, and cardHeaderLines then
    // leaves out From and Reply-To.
    const QList<MailAddress> mailboxes = parseAddressList(personalEmail);
    return mailboxes.isEmpty() ? QByteArray() : formatAddress(mailboxes.first());
}

void checkAddress(const QByteArray& address, const char* what, const char* name)
{
    rejectControlBytes(address, name);
    if (address.contains(' ') || address.contains('<') || address.contains('>'))
        throw VelmoraError(
            QStringLiteral("Invalid %1 address: %2").arg(QLatin1String(what), QString::fromLatin1(address)));
}

// The multipart boundary (RFC 2046 §5.1.1): nothing in a card message's lines (Base64) or a
// vCard encoded as Base64 can hold it.
QByteArray boundaryOf(const CardMessage& message)
{
    return "=_velmora_" + QByteArray::number(qHash(message.body.join()), 16);
}

} // namespace

void rejectControlBytes(const QByteArray& value, const char* what)
{
    for (char c : value) {
        // Plain char may be signed: byte 0xE4 of a UTF-8 character would be -28, below 0x20, and
        // Chinese text would be rejected.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            throw VelmoraError(QStringLiteral("%1含有控制字符（如换行、制表符），不能用于收发邮件，请改正后再试。")
                                   .arg(QString::fromUtf8(what)));
    }
}

QByteArray CardSubject(const TmsVCard& card, SubjectField field)
{
    switch (field) {
    case SubjectField::Honorific:
        return card.Identification.Name.AdditionalNames;
    case SubjectField::Company:
        return card.BusinessInfo.Company.Name;
    case SubjectField::Name:
        break;
    }
    return card.Identification.FormattedName;
}

CardMessage BuildCardMessage(const QByteArrayList& cardFileLines, const QByteArray& subject,
                             const QByteArray& personalEmail, const QByteArray& recipients, int priority)
{
    CardMessage message;
    // Lines after the first now carry two layers of Base64; one pass of DecodeCardLines gives the
    // card file lines back.
    message.body = EncodeCardLines(cardFileLines);
    message.personalEmail = personalEmail;
    message.recipients = recipients;
    message.subject = subject; // empty: sent without a Subject header
    message.priority = priority;
    return message;
}

SmtpEnvelope cardEnvelope(const CardMessage& message)
{
    // The raw text is checked before parsing, because a line break in it could end an SMTP command
    // or header early and start another.
    rejectControlBytes(message.personalEmail, "发件人地址");
    rejectControlBytes(message.recipients, "收件人地址");
    SmtpEnvelope envelope;
    const QList<MailAddress> sender = parseAddressList(message.personalEmail);
    if (!sender.isEmpty())
        envelope.sender = sender.first().address;
    checkAddress(envelope.sender, "sender", "发件人地址");
    for (const MailAddress& mailbox : parseAddressList(message.recipients)) {
        // One bad recipient fails the whole envelope, so a partial recipient list is never
        // returned.
        checkAddress(mailbox.address, "recipient", "收件人地址");
        envelope.recipients.append(mailbox.address);
    }
    return envelope;
}

QByteArray foldHeaderLine(const QByteArray& line)
{
    if (line.size() <= kFoldLimit)
        return line;
    // Pieces begin at a blank, so that a break goes in front of one and unfolding (removing the
    // CR LF) gives back the line.
    QByteArrayList pieces;
    qsizetype start = 0;
    // Starting at 1 keeps a leading blank from producing an empty piece. "To: a, b" splits into
    // "To:", " a," and " b".
    for (qsizetype i = 1; i < line.size(); ++i) {
        if (line[i] == ' ') {
            pieces.append(line.mid(start, i - start));
            start = i;
        }
    }
    pieces.append(line.mid(start));
    // "Name:" keeps the first word of its value on its line, unless that line would be too long
    // and the word fits on a line of its own ("Subject:" CR LF " =?...?=" unfolds the same).
    if (pieces.size() > 1 && (pieces[0].size() + pieces[1].size() <= kFoldLimit || pieces[1].size() > kFoldLimit)) {
        // With "Subject:" (8 bytes), a piece of 70 bytes makes exactly 78 and joins. One of 71 to
        // 78 bytes goes to the next line, and one of 79 or more joins because a break would not
        // make it fit.
        pieces[0] += pieces[1];
        pieces.removeAt(1);
    }
    QByteArrayList out;
    QByteArray current = pieces[0];
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QByteArray& piece = pieces[i];
        // A line of blanks alone is not allowed, so a piece without a word never starts one.
        if (current.size() + piece.size() > kFoldLimit && !piece.trimmed().isEmpty()) {
            out.append(current);
            current = piece;
        } else {
            current += piece;
        }
    }
    out.append(current);
    return out.join("\r\n");
}

QByteArrayList cardHeaderLines(const CardMessage& message, const QDateTime& now)
{
    rejectControlBytes(message.personalEmail, "发件人地址");
    rejectControlBytes(message.recipients, "收件人地址");
    rejectControlBytes(message.subject, "主题");

    const QByteArray sender = senderText(message.personalEmail);
    // Out-of-range values are clamped, and the header counts from 1: 7 becomes 4 and is sent as 5,
    // while -1 is sent as 1.
    const int priority = qBound(0, message.priority, 4);
    // The lines come out in this order. Without a preset messageId each call makes a new one, so
    // two calls for the same message differ.
    const QList<QPair<QByteArray, QByteArray>> headers = {
        {"From", sender},
        {"Subject", Rfc2047::encodeText(message.subject)},
        {"To", joinedAddresses(parseAddressList(message.recipients))},
        {"MIME-Version", "1.0"},
        {"Content-Type", message.vcard.isEmpty() ? QByteArray("TEXT/PLAIN")
                                                 : "multipart/mixed; boundary=\"" + boundaryOf(message) + '"'},
        {"Reply-To", sender},
        {"Date", formatMailDate(now)},
        {"Message-ID", message.messageId.isEmpty() ? newMessageId(message.personalEmail) : message.messageId},
        {"X-Priority", QByteArray::number(priority + 1)},
        {"X-Library", QByteArray(VELMORA_MAIL_LIBRARY " " VELMORA_VERSION)},
    };
    QByteArrayList lines;
    for (const auto& [name, value] : headers) {
        if (!value.isEmpty())
            lines.append(foldHeaderLine(name + ": " + value));
    }
    return lines;
}

QByteArray cardMessageText(const CardMessage& message, const QDateTime& now)
{
    QByteArray text;
    for (const QByteArray& line : cardHeaderLines(message, now))
        text += line + "\r\n";
    text += "\r\n";
    // Must equal the boundary in the Content-Type header. Both are computed from message.body
    // alone, so they agree as long as the body is unchanged.
    const QByteArray boundary = boundaryOf(message);
    if (!message.vcard.isEmpty())
        text += "--" + boundary + "\r\nContent-Type: TEXT/PLAIN\r\n\r\n";
    for (const QByteArray& line : message.body) {
        text += line.left(kLineLimit) + "\r\n";
        // Continuation lines hold one byte less because their leading blank counts towards the
        // limit: 2000 bytes go out as 998, 997 and 5.
        for (qsizetype at = kLineLimit; at < line.size(); at += kLineLimit - 1)
            text += ' ' + line.mid(at, kLineLimit - 1) + "\r\n";
    }
    if (!message.vcard.isEmpty()) {
        text += "--" + boundary +
                "\r\nContent-Type: text/vcard; charset=utf-8; name=\"card.vcf\"\r\n"
                "Content-Disposition: attachment; filename=\"card.vcf\"\r\n"
                "Content-Transfer-Encoding: base64\r\n\r\n";
        // The encoder returns one unbroken line, so it is cut to the 76 characters that MIME
        // allows for Base64.
        const QByteArray encoded = message.vcard.toBase64();
        for (qsizetype at = 0; at < encoded.size(); at += 76)
            text += encoded.mid(at, 76) + "\r\n";
        text += "--" + boundary + "--\r\n";
    }
    return text;
}

QByteArray newMessageId(const QByteArray& personalEmail)
{
    const QList<MailAddress> sender = parseAddressList(personalEmail);
    const QByteArray address = sender.isEmpty() ? QByteArray() : sender.first().address;
    // Without an "@" lastIndexOf gives -1 and the whole address lands here, which is why the test
    // below also looks for "@".
    QByteArray domain = address.mid(address.lastIndexOf('@') + 1);
    const bool usable =
        address.contains('@') && !domain.isEmpty() && std::all_of(domain.begin(), domain.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        });
    if (!usable)
        domain = QHostInfo::localHostName().toLatin1();
    // The host name has not passed the character test above, so it is checked for what would break
    // the closing bracket or the token.
    if (domain.isEmpty() || domain.contains('>') || domain.contains(' '))
        domain = "localhost";
    // The 16 bytes start uninitialized and are all filled by the loop; they keep IDs made in the
    // same millisecond apart.
    QByteArray unique(16, Qt::Uninitialized);
    for (char& c : unique)
        c = char(QRandomGenerator::system()->bounded(256));
    return '<' + QByteArray::number(QDateTime::currentMSecsSinceEpoch(), 36) + '.' + unique.toHex() + '@' + domain +
           '>';
}
