#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>

class TmsVCard;

// A card message as the send page hands it over. Every text is GBK bytes as the user typed it.
struct CardMessage {
    QByteArray personalEmail; // the sender: a bare address or "name <address>"
    QByteArray recipients;    // the recipient text: an address list as in a header
    QByteArray subject;       // empty: no Subject header
    int priority = 2;         // 0 Highest .. 4 Lowest
    QByteArrayList body;      // the card file lines, encoded once more
    QByteArray messageId;     // "<id@domain>"; empty: one is made for the message
    QByteArray vcard;         // a standard vCard sent along (multipart/mixed); empty: none
};

// What the subject of a card message is taken from, as the send page offers it.
enum class SubjectField { Name, Honorific, Company };
// The card's formatted name, honorific or company name.
QByteArray CardSubject(const TmsVCard& card, SubjectField field);

// The card message of a card file (its lines, as Save writes them): the one way both the send
// page and `velmora send` make it.
CardMessage BuildCardMessage(const QByteArrayList& cardFileLines, const QByteArray& subject,
                             const QByteArray& personalEmail, const QByteArray& recipients, int priority);

// The SMTP envelope (RFC 5321 §3.3): MAIL FROM and one RCPT TO per recipient, in order.
struct SmtpEnvelope {
    QByteArray sender;
    QByteArrayList recipients;
};

// Fails with a VelmoraError when an address holds a control byte, a blank or an angle bracket,
// which would change the SMTP command it goes into.
SmtpEnvelope cardEnvelope(const CardMessage& message);

// The header lines in the order receivers of card messages know: From, Subject, To, Content-Type,
// Reply-To, Date, X-Priority, X-Library, with MIME-Version (before Content-Type) and Message-ID
// (after Date) that standard mail programs and servers expect; a header with an empty value is
// left out. Lines longer than 78 characters are folded (RFC 5322 §2.2.3), so an element may hold
// CR LF and a blank. Fails with a VelmoraError when a value holds a control byte (CR, LF and the
// like).
QByteArrayList cardHeaderLines(const CardMessage& message, const QDateTime& now);

// The whole message as DATA carries it before dot-stuffing: header, empty line, body, every line
// ending with CR LF. With a vCard the message is multipart/mixed (RFC 2046 §5.1.3): the card lines
// as its first part, unchanged, and the vCard as an attachment "card.vcf". A body line longer than
// RFC 5322's 998 characters (a long note) goes on in
// lines that start with a blank, the way relays wrap it and the receiving side joins it again.
QByteArray cardMessageText(const CardMessage& message, const QDateTime& now);

// RFC 5322 §3.6.4: "<unique@domain>", the domain of the sender's address or this host's name.
QByteArray newMessageId(const QByteArray& personalEmail);

// RFC 5322 §2.2.3: breaks "Name: value" before blanks so that no line exceeds 78 characters where
// a blank allows it. Lines are joined by CR LF; no CR LF at the end.
QByteArray foldHeaderLine(const QByteArray& line);

// Fails with a VelmoraError in Chinese naming what (UTF-8, the field as the user knows it) when
// value holds a byte below 0x20 or 0x7F.
void rejectControlBytes(const QByteArray& value, const char* what);
