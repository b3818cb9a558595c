#pragma once

#include <QByteArray>
#include <QList>

// A mailbox of a header address list; both parts are GBK bytes.
struct MailAddress {
    QByteArray name;
    QByteArray address;

    bool operator==(const MailAddress& other) const { return name == other.name && address == other.address; }
};

// Reads text as a header address list (RFC 5322 §3.4): mailboxes separated by commas, each a bare
// address or a display name with the address in angle brackets; encoded words in names are
// undone. Members of groups count as mailboxes. Empty text gives no mailboxes. The separators a
// Chinese input method types ("，", "、" and "；") separate mailboxes as "," does, outside
// quotes and angle brackets.
QList<MailAddress> parseAddressList(const QByteArray& gbk);

// A mailbox as a header writes it: the bare address, or the display name (quoted, or encoded
// words when it holds more than printable ASCII), a blank and the address in angle brackets.
QByteArray formatAddress(const MailAddress& mailbox);
