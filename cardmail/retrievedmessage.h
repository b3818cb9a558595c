#pragma once

#include <QByteArray>
#include <QByteArrayList>

#include <optional>

// What the program keeps of one retrieved message. Everything is GBK bytes; the raw message is
// dropped once these items are taken, so memory follows the text, not the mailbox size.
struct RetrievedMessage {
    int number = 0;        // the server's number in the session that retrieved it
    QByteArray uidl;       // RFC 1939 §7 unique id, stable across sessions
    qint64 size = 0;       // from the LIST answer
    QByteArray subject;    // encoded words undone, converted to GBK
    QByteArray from;       // the same for the From header
    QByteArray date;       // the Date header as it stands
    QByteArray messageId;  // the Message-ID header as it stands
    QByteArray text;       // the plain-text lines, each followed by CR LF
    QByteArrayList vcards; // standard vCards sent with it (text/vcard parts, *.vcf attachments)

    QByteArrayList textLines() const;
    // A card message holds a body line that is exactly the card marker, or a standard vCard.
    bool isCardMessage() const;
};

// Parses a whole message (header and body as the server sent them, dot-unstuffed, lines ended by
// CR LF). A message of one part whose body needs no transfer decoding - what this program sends -
// is read directly; building GMime's object tree costs more than the whole rest of a retrieval.
// Everything else goes through GMime. Both ways give the same items.
RetrievedMessage ParseRetrievedMessage(const QByteArray& raw);

// The two ways on their own, so that they can be compared. The direct one declines (nothing)
// whatever it does not read exactly as GMime does: several parts, an encoded body, a header
// block that is not plain "Name: value" lines ended by an empty line.
std::optional<RetrievedMessage> ParseSinglePartMessage(const QByteArray& raw);
RetrievedMessage ParseMimeMessage(const QByteArray& raw);
