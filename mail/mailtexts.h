#pragma once

#include <QString>

// The texts the mail code shows, in one place.
namespace MailText {

// POP3 (the texts of the receive operations).
inline QString notConnected()
{
    return QStringLiteral("Not connected.");
}
inline QString readTimedOut()
{
    return QStringLiteral("Read timed out.");
}
inline QString pop3LineTooLong()
{
    return QStringLiteral("POP3 服务器发来的一行过长（超过 1 MB），连接已断开。");
}
inline QString mailboxBusy()
{
    return QStringLiteral("A mailbox operation is running already.");
}

// SMTP.
inline QString sendBusy()
{
    return QStringLiteral("A card is being sent already.");
}
inline QString connectTimedOut()
{
    return QStringLiteral("Connect timed out.");
}
inline QString smtpInvalidReply()
{
    return QStringLiteral("Invalid reply from the SMTP server.");
}
inline QString smtpReplyTooLong()
{
    return QStringLiteral("SMTP 服务器的回复过长（超过 1 MB 或 10000 行），连接已断开。");
}
inline QString smtpClosed()
{
    return QStringLiteral("Connection closed by the SMTP server.");
}

// TLS: the reasons that follow "无法建立安全连接 host:port：".
inline QString handshakeTimedOut()
{
    return QStringLiteral("加密握手超时");
}
inline QString noStls()
{
    return QStringLiteral("服务器不支持 STLS");
}
inline QString stlsRefused(const QString& serverLine)
{
    return QStringLiteral("服务器拒绝了 STLS：") + serverLine;
}
inline QString noStartTls()
{
    return QStringLiteral("服务器不支持 STARTTLS");
}

} // namespace MailText
