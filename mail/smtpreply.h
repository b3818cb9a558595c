#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

// One SMTP reply (RFC 5321 §4.2): a three-digit code and one or more text lines. Lines before the
// last carry "-" after the code ("250-PIPELINING"), the last one a blank or nothing ("250 OK").
struct SmtpReply {
    int code = 0;
    QByteArrayList lines; // the text of each line, code and separator removed

    // The text shown to the user when the reply refuses a command: the lines, joined by CR.
    QString text() const;
};

enum class SmtpParse { Incomplete, Complete, Malformed, TooLong };

// Takes whole replies off the front of a buffer that grows as the server's bytes arrive. Each byte
// is looked at once however the reply is split across reads: the reader remembers how far it got.
// Incomplete leaves buffer as it was (more bytes must arrive); Malformed means a line that does not
// start with three digits, or continuation lines whose codes differ; TooLong a reply past
// MaxReplyBytes or MaxReplyLines, which no server sends. Lines end with CR LF; a bare LF is
// accepted too. After anything but Incomplete the reader starts afresh.
class SmtpReplyReader {
public:
    static constexpr qsizetype MaxReplyBytes = 1024 * 1024;
    static constexpr qsizetype MaxReplyLines = 10000;

    SmtpParse take(QByteArray& buffer, SmtpReply& reply);
    // The same for one line at a time (without its CR LF), as a line buffer gives them.
    SmtpParse addLine(const QByteArray& line, SmtpReply& reply);
    // For a new connection, whose buffer starts empty.
    void reset();
    // Bytes searched for line ends so far, over all replies: the work done.
    qint64 bytesScanned() const { return m_scanned; }

private:
    qsizetype m_lineStart = 0;  // where the first line not yet taken starts
    qsizetype m_searchFrom = 0; // where the search for its end goes on
    SmtpReply m_partial;        // the lines of the unfinished reply
    qsizetype m_partialBytes = 0;
    qint64 m_scanned = 0;
};

// One reply off the front of buffer, by a reader of its own (see SmtpReplyReader).
SmtpParse takeSmtpReply(QByteArray& buffer, SmtpReply& reply);

// The SASL mechanisms an EHLO reply names on its "AUTH " or "AUTH=" lines (RFC 4954 §3), upper
// case, in order, without duplicates. The first line is the server's domain and never counts.
QByteArrayList smtpAuthMechanisms(const SmtpReply& ehloReply);

// RFC 5321 §4.5.2: a line that starts with "." gets one more in front.
QByteArray dotStuffed(const QByteArray& line);
