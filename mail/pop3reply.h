#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <limits>
#include <optional>

// Pure parsing of POP3 answers (RFC 1939, RFC 2449). Nothing here touches a socket, so every
// rule can be checked with a table of byte strings.
namespace Pop3 {

// RFC 1939 §3: a status line begins "+OK" or "-ERR"; anything else is a protocol fault.
enum class Status { Ok, Err, Invalid };
Status parseStatus(const QByteArray& line);
// The text after the status word, without the separating blank.
QByteArray statusText(const QByteArray& line);

// Figures are digits only and read without overflow: one beyond what 64 bits hold reads as
// Unbounded, which every limit below refuses.
constexpr qint64 Unbounded = std::numeric_limits<qint64>::max();
// RFC 1939 §5 STAT: "+OK nn mm". The message count, or nothing when the answer holds no number.
std::optional<qint64> statCount(const QByteArray& line);
// The mailbox's size in octets: 0 when the answer names none, nothing when it is no number.
std::optional<qint64> statBytes(const QByteArray& line);
// What no mailbox holds: more messages or octets than this is a server that lies, and believing
// it would cost memory the figures ask for.
constexpr int MaxMessages = 1000000;
constexpr qint64 MaxMailboxBytes = qint64(1) << 40;
// RFC 1939 §5 LIST n: "+OK n size". The size; 100 when the answer names none, nothing when it
// is no number.
std::optional<qint64> listSize(const QByteArray& line);
// RFC 1939 §7 UIDL n: "+OK n uid". The unique id, empty when missing.
QByteArray uidlOfAnswer(const QByteArray& line);
// One line of a multi-line UIDL answer: "n uid". Nothing when malformed.
struct UidlEntry {
    int number = 0;
    QByteArray uid;
};
std::optional<UidlEntry> uidlEntry(const QByteArray& line);
// RFC 1939 §7 LAST: "+OK n".
std::optional<qint64> lastNumber(const QByteArray& line);

// RFC 2449 §8: the response code in brackets that may open the text of a "-ERR" ("IN-USE",
// RFC 3206 "SYS/TEMP", "AUTH"), in capitals; empty when there is none.
QByteArray responseCode(const QByteArray& line);

// RFC 2449 §6: the capability lines of a CAPA answer; only PIPELINING changes how we talk.
struct Capabilities {
    bool pipelining = false;
    bool uidl = false;
};
Capabilities parseCapabilities(const QByteArrayList& lines);

// RFC 1939 §3: a multi-line answer ends with a line holding a single "."; a line that begins
// with "." was sent with one more "." in front, which is removed here.
enum class MultiLine { Data, End };
MultiLine unstuff(QByteArray& line);

} // namespace Pop3
