#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <vector>

// The server's side of IMAP4rev1 (RFC 3501 §7, §9) as pure functions: one response, with its
// literals, becomes a tree of items. Lenient where servers differ (atoms with brackets such as
// BODY[HEADER.FIELDS (FROM)], flags with a backslash), strict about the frame (quotes, literal
// sizes, parentheses): a response that does not parse is a protocol error, never half-read.
namespace Imap {

struct Item {
    enum class Kind { Atom, Number, String, Nil, List };
    Kind kind = Kind::Atom;
    QByteArray text;         // an atom's, a number's or a string's bytes (a literal's as sent)
    std::vector<Item> items; // a list's items

    bool isAtom(QByteArrayView upperName) const; // an atom of this name, in any case
    bool isList() const { return kind == Kind::List; }
    bool isString() const { return kind == Kind::String || kind == Kind::Nil; }
    // A number's value; nothing for anything else or a value beyond 32 bits unsigned.
    std::optional<quint32> number() const;
};

struct Response {
    enum class Type { Untagged, Continuation, Tagged };
    Type type = Type::Untagged;
    QByteArray tag;         // the command's tag when Tagged
    QByteArray status;      // OK, NO, BAD, BYE or PREAUTH in capitals; empty for data
    std::vector<Item> code; // a status's response code, the items within "[...]"
    QByteArray text;        // a status's or continuation's human-readable text
    std::vector<Item> data; // the items of untagged data ("3 EXISTS", "SEARCH 1 2", "5 FETCH (...)")

    // A code of this name ("UIDVALIDITY", "CAPABILITY", …) and its first argument.
    const Item* codeArgument(QByteArrayView upperName) const;
    // Untagged data whose first item is this atom ("SEARCH"), or whose second is ("3 EXISTS").
    bool isData(QByteArrayView upperName) const;
};

// The size of the literal a line announces at its end ("{123}" or LITERAL+ "{123+}"); the literal
// follows the line's CR LF. Nothing when the line announces none.
std::optional<qsizetype> announcedLiteral(QByteArrayView line);

// One whole response as received: its lines joined by CR LF with each announced literal in
// place after its line, without the last CR LF. Nothing when it does not parse.
std::optional<Response> parseResponse(QByteArrayView raw);

// The attributes of a FETCH answer ("* 5 FETCH (UID 9 RFC822.SIZE 10)") as name/value pairs:
// the value of a name, its case ignored; nothing when absent.
const Item* fetchAttribute(const Response& response, QByteArrayView upperName);

// A string as IMAP wants it in a command: quoted, with '\' and '"' escaped. Only for text without
// CR, LF or NUL and without 8-bit bytes (the caller checks, see needsLiteral()).
QByteArray quoted(QByteArrayView text);
bool needsLiteral(QByteArrayView text);

// A mailbox name as IMAP writes it: modified UTF-7 (RFC 3501 §5.1.3).
QByteArray mailboxName(const QString& name);

// A set of UIDs in short form: "4,7:9,12".
QByteArray uidSet(const std::vector<quint32>& sortedUids);

} // namespace Imap
