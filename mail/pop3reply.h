#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QIODevice>
#include <optional>

// Pure parsing of POP3 answers (RFC 1939, RFC 2449). Nothing here touches a socket, so every
// rule can be checked with a table of byte strings.
namespace Pop3 {

// RFC 1939 §3: a status line begins "+OK" or "-ERR"; anything else is a protocol fault.
enum class Status { Ok, Err, Invalid };
Status parseStatus(const QByteArray& line);
// The text after the status word, without the separating blank.
QByteArray statusText(const QByteArray& line);

// RFC 1939 §5 STAT: "+OK nn mm". The message count, or nothing when the answer holds no number.
std::optional<int> statCount(const QByteArray& line);
// RFC 1939 §5 LIST n: "+OK n size". The size; 100 when the answer names none.
qint64 listSize(const QByteArray& line);
// RFC 1939 §7 UIDL n: "+OK n uid". The unique id, empty when missing.
QByteArray uidlOfAnswer(const QByteArray& line);
// One line of a multi-line UIDL answer: "n uid". Nothing when malformed.
struct UidlEntry {
    int number = 0;
    QByteArray uid;
};
std::optional<UidlEntry> uidlEntry(const QByteArray& line);
// RFC 1939 §7 LAST: "+OK n".
std::optional<int> lastNumber(const QByteArray& line);

// RFC 2449 §6: the capability lines of a CAPA answer; only PIPELINING changes how we talk.
struct Capabilities {
    bool pipelining = false;
    bool uidl = false;
};
Capabilities parseCapabilities(const QByteArrayList& lines);

// Collects the lines of incoming bytes. A line is taken only when its LF has arrived, so a
// partial line waits for the next read. The buffer is consumed from the front without copying
// the rest on every line.
class LineBuffer {
public:
    void append(const QByteArray& bytes);
    // Reads what the device has straight into the buffer, which keeps its memory between reads:
    // a mailbox of large messages then costs no fresh allocation per read.
    void readFrom(QIODevice& device);
    // The next whole line without its CR LF (or bare LF). False when no whole line is there.
    bool takeLine(QByteArray& line);
    // The data lines of a multi-line answer (RFC 1939 §3), appended to `out` dot-unstuffed and
    // each ended by CR LF, up to the line holding a single "." which is taken but not appended.
    // True once that line was taken; false when the bytes ran out first (a partial line waits).
    // Lines that need no change are copied in runs, without a string per line.
    bool takeMultiLineData(QByteArray& out);
    // Bytes waiting that do not yet form a whole line (or lines not yet taken).
    qsizetype pending() const { return m_data.size() - m_pos; }
    // Bytes searched for line ends by takeLine so far: each byte once, however a line arrives.
    qint64 bytesScanned() const { return m_scanned; }
    void clear();

private:
    void compact();

    QByteArray m_data;
    qsizetype m_pos = 0;
    qsizetype m_searchFrom = 0; // takeLine's search for the line end goes on here
    qint64 m_scanned = 0;
};

// RFC 1939 §3 allows 512 octets for a reply line; no server sends a status or listing line of a
// mebibyte, and a line that long without an end is no POP3 server's.
constexpr qsizetype MaxLineBytes = 1024 * 1024;

// RFC 1939 §3: a multi-line answer ends with a line holding a single "."; a line that begins
// with "." was sent with one more "." in front, which is removed here.
enum class MultiLine { Data, End };
MultiLine unstuff(QByteArray& line);

} // namespace Pop3
