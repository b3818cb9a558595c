#pragma once

#include <QByteArray>
#include <optional>

// How a mail connection is protected. Ssl is TLS from the first byte (POP3S, SMTPS); StartTls
// upgrades a plain connection before the login (RFC 2595 STLS, RFC 3207 STARTTLS).
enum class MailSecurity { None, Ssl, StartTls };

// The words Mail.ini and the command line use: "none", "ssl", "starttls".
inline QByteArray MailSecurityWord(MailSecurity security)
{
    switch (security) {
    case MailSecurity::Ssl:
        return QByteArrayLiteral("ssl");
    case MailSecurity::StartTls:
        return QByteArrayLiteral("starttls");
    case MailSecurity::None:
        break;
    }
    return QByteArrayLiteral("none");
}

// Case and surrounding blanks do not matter; any other word gives nothing.
inline std::optional<MailSecurity> MailSecurityFromWord(const QByteArray& word)
{
    const QByteArray w = word.trimmed().toLower();
    if (w == "none")
        return MailSecurity::None;
    if (w == "ssl")
        return MailSecurity::Ssl;
    if (w == "starttls")
        return MailSecurity::StartTls;
    return std::nullopt;
}
