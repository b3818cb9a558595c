#pragma once

#include <QAbstractSocket>
#include <QByteArray>
#include <QSslError>
#include <QString>
#include <QStringList>

// The texts the mail code shows, in one place. A failure names the server and says why in
// Chinese; what the server itself answered follows on a line of its own.
namespace MailText {

// "POP3 服务器 pop.example.com:110"
inline QString server(const char* protocol, const QString& host, quint16 port)
{
    // Each further arg() fills the lowest marker still left, so the order of the calls must follow
    // the marker numbers; the port comes last and lands in %3.
    return QStringLiteral("%1 服务器 %2:%3").arg(QLatin1String(protocol), host).arg(port);
}

// The system's reason for a socket error, in Chinese.
inline QString socketReason(QAbstractSocket::SocketError error)
{
    // An error without a phrase of its own still shows its enum number, so it can be told apart:
    // SslHandshakeFailedError gives "网络错误（13）".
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
    // The answer is joined on after `what` has been filled in and never passes through arg(), so a
    // "%1" in a server's line stays as it is. An empty answer adds no label.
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
// RFC 2449 §8.1.2 [IN-USE]: another session holds the mailbox (a second program, or one that
// has not ended yet); the password is not at fault.
inline QString mailboxInUse(const QString& server, const QByteArray& answer)
{
    return withServerAnswer(QStringLiteral("无法打开 %1 上的邮箱：邮箱正被另一个程序使用，请稍后再试。").arg(server),
                            answer);
}
// RFC 2449 §8.1.1 [LOGIN-DELAY]: the server allows a login only so often.
inline QString loginTooSoon(const QString& server, const QByteArray& answer)
{
    return withServerAnswer(QStringLiteral("无法登录 %1：服务器限制了登录的频率，请稍后再试。").arg(server), answer);
}
// RFC 3206 [SYS/TEMP], [SYS/PERM]: the server's own fault, not the user's.
inline QString serverFault(const QString& server, bool temporary, const QByteArray& answer)
{
    return withServerAnswer(temporary ? QStringLiteral("%1 暂时出了故障，请稍后再试。").arg(server)
                                      : QStringLiteral("%1 出了故障，无法打开邮箱。").arg(server),
                            answer);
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
    // The server's line is quoted as well, since it holds the figure that was rejected.
    return withServerAnswer(QStringLiteral("%1 对 %2 的回答不可能是真的（邮件数或大小超出任何邮箱），连接已断开。")
                                .arg(server, QString::fromLatin1(command)),
                            answer);
}

// Messages whose card parts were too large to read; the others were read.
inline QString partsTooLarge(const QString& server, const QStringList& messages, int megabytes)
{
    // The count comes from the list itself, so it cannot disagree with the names after it. With "第
    // 3 封" and "第 7 封" and a limit of 32, the text says 2 messages over 32 MB and ends in "第 3 封、第
    // 7 封".
    return QStringLiteral("%1 上有 %2 封邮件里可能装名片的部分太大（超过 %3 MB），没有读取：%4。")
        .arg(server)
        .arg(messages.size())
        .arg(megabytes)
        .arg(messages.join(QStringLiteral("、")));
}

// Messages a server was asked for and left out of its answer; the next receive asks again.
inline QString messagesLeftOut(const QString& server, int count)
{
    return QStringLiteral("%1：%2 封邮件服务器没有给出，下次接收再取。").arg(server).arg(count);
}

// Two things to say at the end of one receive, one after the other.
inline QString alsoSaid(const QString& first, const QString& second)
{
    return first.isEmpty() ? second : first + QStringLiteral("\r") + second;
}

// Settings, keys and certificates.
inline QString unableToWrite(const QString& path)
{
    return QStringLiteral("Unable to write to %1").arg(path);
}
inline QString unableToWrite(const QString& path, const QString& reason)
{
    return QStringLiteral("Unable to write to %1. %2").arg(path, reason);
}
// The port is a signed 32-bit value, unlike the quint16 of server(), so that a figure outside the
// port range, such as 70000 or -1, is shown as it was given and not wrapped.
inline QString invalidPort(const char* protocol, qint32 port)
{
    return QStringLiteral("Invalid %1 port %2.").arg(QLatin1String(protocol)).arg(port);
}
// The accepted words are spelled out, so a new security word must be added here too. The word
// "tls" in section "Imap" gives "'tls' is not a valid Imap/Security value (none, ssl, starttls)".
inline QString invalidSecurity(const QString& word, const QString& section)
{
    return QStringLiteral("'%1' is not a valid %2/Security value (none, ssl, starttls)").arg(word, section);
}
inline QString invalidProtocol(const QString& word)
{
    return QStringLiteral("'%1' is not a valid Receive/Protocol value (pop3, imap)").arg(word);
}
// The quotes make an empty or blank text visible: an empty port field reads "'' is not a valid
// integer value".
inline QString invalidInteger(const QString& text)
{
    return QStringLiteral("'%1' is not a valid integer value").arg(text);
}
// Names both possible causes because PasswordStore::unprotect() only answers false and does not
// tell a wrong key from damaged data.
inline QString cannotDecryptPassword(const QString& section, const QString& keyPath)
{
    return QStringLiteral("无法解密 %1/ServerPassword 的密码：密钥不匹配或数据已损坏（密钥文件 %2）")
        .arg(section, keyPath);
}
inline QString noPasswordProtection()
{
    return QStringLiteral("无法初始化密码保护（libsodium）");
}
inline QString damagedKeyFile(const QString& path)
{
    return QStringLiteral("密钥文件 %1 无法读取或已损坏").arg(path);
}
// Carries no path: the password store hands the folder to VelmoraError::cannotCreate() beside this
// reason.
inline QString cannotMakeFolder()
{
    return QStringLiteral("无法创建目录");
}
inline QString unreadableCaFile(const QString& path)
{
    return QStringLiteral("无法读取 CA 证书文件 \"%1\"").arg(path);
}
inline QString notAFingerprint(const QString& text)
{
    return QStringLiteral("'%1' is not a SHA-256 fingerprint").arg(text);
}
inline QString cannotKeepFingerprint(const QString& host, quint16 port)
{
    return QStringLiteral("无法保存 %1:%2 的证书指纹").arg(host).arg(port);
}
// The reason goes in last, when no marker is left to fill, so percent signs in it are kept as they
// are.
inline QString secureConnectionFailed(const QString& host, quint16 port, const QString& reason)
{
    return QStringLiteral("无法建立安全连接 %1:%2：%3").arg(host).arg(port).arg(reason);
}
inline QString handshakeFailed(const QString& reason)
{
    return QStringLiteral("加密握手失败（%1）").arg(reason);
}
inline QString closedDuringHandshake()
{
    return QStringLiteral("服务器在加密握手完成前断开了连接");
}
// All three arguments are strings, so the compiler does not notice a swap; exchanging the first
// two would present the new fingerprint as the old one.
inline QString certificateChanged(const QString& before, const QString& now, const QString& trustFile)
{
    return QStringLiteral("服务器证书已更改，与以前信任的证书不同（以前的 SHA-256 指纹 %1，"
                          "现在的 SHA-256 指纹 %2）。若确认更改无误，请删除 %3 中的这一行")
        .arg(before, now, trustFile);
}
// Only the fingerprint passes through arg(); `reasons` is joined on in front, so its percent signs
// stay untouched.
inline QString withFingerprint(const QString& reasons, const QString& fingerprint)
{
    return reasons + QStringLiteral("（证书的 SHA-256 指纹 %1）").arg(fingerprint);
}
inline QString notFromImapFolder()
{
    return QStringLiteral("这封邮件不是从 IMAP 文件夹收到的，无法按 UID 删除。");
}

// "第 3 封": a message by its place in the mailbox.
inline QString messageNumber(int number)
{
    // Pop3Client collects these for the messages it skipped, and partsTooLarge() joins them into
    // one list.
    return QStringLiteral("第 %1 封").arg(number);
}

// What is wrong with a certificate, in Chinese (the caller adds OpenSSL's own words).
inline QString certificateProblem(QSslError::SslError error)
{
    // Related codes share a phrase, such as the three that mean no issuer was found. An unlisted
    // code gets a general phrase without its number, so the detail is left to the words the caller
    // adds.
    switch (error) {
    case QSslError::HostNameMismatch:
        return QStringLiteral("证书上的名字与服务器名称不符");
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
        return QStringLiteral("证书是自签名的，不受信任");
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
        return QStringLiteral("找不到签发这张证书的可信机构");
    case QSslError::CertificateExpired:
        return QStringLiteral("证书已过期");
    case QSslError::CertificateNotYetValid:
        return QStringLiteral("证书尚未生效");
    case QSslError::CertificateRevoked:
        return QStringLiteral("证书已被吊销");
    case QSslError::CertificateUntrusted:
    case QSslError::CertificateRejected:
        return QStringLiteral("证书不受信任");
    default:
        return QStringLiteral("证书有问题");
    }
}

// A second request while one runs.
inline QString mailboxBusy()
{
    // Pop3Client::start() throws this for a receive and a delete alike, since both run through the
    // same session.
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
// The line of the progress window while messages are read.
inline QString receivingMessage(int number, int total)
{
    return QStringLiteral("请稍等..正在接收名片中...第 %1 / %2 封").arg(number).arg(total);
}

// TLS: the reasons that follow "无法建立安全连接 host:port：".
inline QString handshakeTimedOut()
{
    return QStringLiteral("加密握手超时");
}
// Pop3Client ends the session with this when STARTTLS security is set and CAPA does not list STLS;
// it does not go on to log in unencrypted.
inline QString noStls()
{
    return QStringLiteral("服务器不支持 STLS");
}
inline QString stlsRefused(const QString& serverLine)
{
    return QStringLiteral("服务器拒绝了 STLS：") + serverLine;
}
// STARTTLS is the command's name in SMTP and IMAP, where POP3 says STLS; hence the separate pair
// of texts.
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
