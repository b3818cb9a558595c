#pragma once

#include <QByteArray>
#include <QIODevice>

#include <limits>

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
    // Lines that need no change are copied in runs, without a string per line. At most the lines
    // that begin within the first `limit` bytes are taken, so that one call stays short.
    bool takeMultiLineData(QByteArray& out, qsizetype limit = std::numeric_limits<qsizetype>::max());
    // Up to `max` bytes as they stand, appended to `out` (an IMAP literal); how many were taken.
    qsizetype takeBytes(QByteArray& out, qsizetype max);
    // Bytes waiting that do not yet form a whole line (or lines not yet taken).
    qsizetype pending() const { return m_data.size() - m_pos; }
    // Those bytes, without taking them.
    QByteArrayView peek() const { return QByteArrayView(m_data).sliced(m_pos); }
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

// RFC 1939 §3 allows 512 octets for a POP3 reply line, RFC 5321 §4.5.3.1.5 the same for SMTP; no
// server sends a line of a mebibyte, and a line that long without an end is no mail server's.
constexpr qsizetype MaxLineBytes = 1024 * 1024;
