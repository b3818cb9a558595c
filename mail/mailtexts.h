#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QString>
#include <QStringList>

// The texts the mail code shows, in one place. A failure names the server and says why in
// Chinese; what the server itself answered follows on a line of its own.
namespace MailText {

// "POP3 服务器 pop.example.com:110"
inline QString server(const char* protocol, const QString& host, quint16 port)
{
    return QStringLiteral("%1 服务器 %2:%3").arg(QLatin1String(protocol), host).arg(port);
}

// The system's reason for a socket error, in Chinese.
inline QString socketReason(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("连接被拒绝（服务器没有在这个端口上运行？）");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("找不到这个服务器（请检查服务器名称）");
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("服务器关闭了连接");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("连接超时");
    case QAbstractSocket::NetworkError:
        return QStringLiteral("网络不可用");
    case QAbstractSocket::SocketAccessError:
        return QStringLiteral("没有权限建立连接");
    case QAbstractSocket::SocketResourceError:
        return QStringLiteral("系统资源不足");
    default:
        return QStringLiteral("网络错误（%1）").arg(int(error));
    }
}

// "<what>\r服务器的回答：<line>" when the server said something.
inline QString withServerAnswer(const QString& what, const QByteArray& answer)
{
    return answer.isEmpty() ? what : what + QStringLiteral("\r服务器的回答：") + QString::fromUtf8(answer);
}

inline QString cannotConnect(const QString& server, QAbstractSocket::SocketError error)
{
    return QStringLiteral("无法连接 %1：%2。").arg(server, socketReason(error));
}
inline QString loginRefused(const QString& server, const QByteArray& answer)
{
    return withServerAnswer(QStringLiteral("无法登录 %1：用户名或密码不正确。").arg(server), answer);
}
inline QString serviceRefused(const QString& server, const QByteArray& answer)
{
    return withServerAnswer(QStringLiteral("%1 拒绝提供服务。").arg(server), answer);
}
inline QString commandRefused(const QString& server, const QByteArray& command, const QByteArray& answer)
{
    return withServerAnswer(QStringLiteral("%1 拒绝了请求 %2。").arg(server, QString::fromLatin1(command)), answer);
}
inline QString connectionLost(const QString& server)
{
    return QStringLiteral("与 %1 的连接中断了。").arg(server);
}
inline QString noAnswer(const QString& server, int milliseconds)
{
    return QStringLiteral("%1 没有回应（已等待 %2 秒）。").arg(server).arg(milliseconds / 1000.0);
}
inline QString lineTooLong(const QString& server)
{
    return QStringLiteral("%1 发来的一行过长（超过 1 MB），连接已断开。").arg(server);
}
inline QString replyTooLong(const QString& server)
{
    return QStringLiteral("%1 的回复过长（超过 1 MB 或 10000 行），连接已断开。").arg(server);
}
inline QString invalidReply(const QString& server)
{
    return QStringLiteral("%1 的回复不符合协议，连接已断开。").arg(server);
}

// A count or size that no mailbox can have (a server that lies).
inline QString impossibleFigure(const QString& server, const QByteArray& command, const QByteArray& answer)
{
    return withServerAnswer(QStringLiteral("%1 对 %2 的回答不可能是真的（邮件数或大小超出任何邮箱），连接已断开。")
                                .arg(server, QString::fromLatin1(command)),
                            answer);
}

// Messages whose card parts were too large to read; the others were read.
inline QString partsTooLarge(const QString& server, const QStringList& messages, int megabytes)
{
    return QStringLiteral("%1 上有 %2 封邮件里可能装名片的部分太大（超过 %3 MB），没有读取：%4。")
        .arg(server)
        .arg(messages.size())
        .arg(megabytes)
        .arg(messages.join(QStringLiteral("、")));
}

// A second request while one runs.
inline QString mailboxBusy()
{
    return QStringLiteral("正在收取或删除邮件，请等它结束。");
}
inline QString sendBusy()
{
    return QStringLiteral("正在发送名片，请等它结束。");
}

// What a finished operation did.
inline QString sent(int recipients)
{
    return QStringLiteral("名片已发送给 %1 位收件人").arg(recipients);
}
inline QString received(int listed, int stored)
{
    return QStringLiteral("收到 %1 张名片，已保存 %2 张").arg(listed).arg(stored);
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
inline QString startTlsRefused(const QString& serverLine)
{
    return QStringLiteral("服务器拒绝了 STARTTLS：") + serverLine;
}

// IMAP without UIDPLUS: EXPUNGE removes every message marked deleted, not just ours.
inline QString imapCannotDeleteAlone(const QString& server)
{
    return QStringLiteral("%1 不支持按 UID 删除（UIDPLUS），而文件夹里还有别的邮件标记为待删除；"
                          "为了不把它们一起删掉，这封邮件没有删除。")
        .arg(server);
}

} // namespace MailText
