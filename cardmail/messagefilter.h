#pragma once

#include <QByteArray>
#include <QByteArrayList>

// Leaves out of a message, while it arrives, the bodies of the parts that can give nothing the
// program keeps: attachments that are neither text nor a vCard (photos, documents). The header,
// every boundary line, the part headers and every other body stay byte for byte, so reading the
// shortened message gives exactly the items of the whole one while memory follows the text of the
// message, not its attachments. Whatever the filter does not read plainly (a header it cannot
// take apart, a parameter in RFC 2231 or RFC 2047 form, a line that merely begins like a
// boundary) makes it keep everything from there on.
class MessageFilter {
public:
    // Takes whole lines, each ended by CR LF (or LF), as POP3's data reader hands them over, and
    // appends what is kept to `out`.
    void feed(QByteArrayView lines, QByteArray& out);
    // What is kept never grows past this many bytes through a part's body: a part whose body would
    // take it past is left out whole (its header stays), so that a small card beside a huge text
    // is still read. Without a limit every kept body stays.
    void setKeepLimit(qsizetype bytes) { m_keepLimit = bytes; }
    // How many MIME parts were left out for the limit so far.
    int partsPassedOver() const { return m_passedOver; }
    // Bytes left out so far.
    qint64 dropped() const { return m_dropped; }
    // True once everything from here on is kept.
    bool keepsAll() const { return m_state == State::KeepAll; }
    // Starts on the next message, the limit kept.
    void reset() { *this = MessageFilter(m_keepLimit); }

    MessageFilter() = default;

private:
    explicit MessageFilter(qsizetype keepLimit) : m_keepLimit(keepLimit) {}
    enum class State { Header, Body, KeepAll };
    void takeLine(QByteArrayView line, QByteArray& out);
    void keepBodyLine(QByteArrayView line, QByteArray& out);
    void endOfHeader(qsizetype bodyStart); // bodyStart: the size of what is kept so far
    // The boundary a line is, as its place in m_boundaries and whether it closes; -1 for a line
    // that is none, -2 for one that begins like a boundary without being one.
    int boundaryOf(QByteArrayView line, bool& closing) const;

    State m_state = State::Header;
    bool m_topLevel = true;
    bool m_dropping = false;
    QByteArray m_header;         // the header being read, lines joined
    QByteArrayList m_boundaries; // of the multiparts we are in, outermost first ("--" in front)
    qint64 m_dropped = 0;
    qsizetype m_keepLimit = -1;
    qsizetype m_partStart = -1; // where the body of the part being read begins in `out`; -1 outside a part
    int m_passedOver = 0;
};
