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

enum class SmtpParse { Incomplete, Complete, Malformed };

// Takes one whole reply off the front of buffer. Incomplete leaves buffer as it was (more bytes
// must arrive); Malformed means a line that does not start with three digits, or continuation
// lines whose codes differ. Lines end with CR LF; a bare LF is accepted too.
SmtpParse takeSmtpReply(QByteArray& buffer, SmtpReply& reply);

// The SASL mechanisms an EHLO reply names on its "AUTH " or "AUTH=" lines (RFC 4954 §3), upper
// case, in order, without duplicates. The first line is the server's domain and never counts.
QByteArrayList smtpAuthMechanisms(const SmtpReply& ehloReply);

// RFC 5321 §4.5.2: a line that starts with "." gets one more in front.
QByteArray dotStuffed(const QByteArray& line);
