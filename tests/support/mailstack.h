#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The private Dovecot and Postfix that the CTest fixture "mailstack" starts (scripts/mailstack):
// where they listen, their users, and direct access to the users' Maildirs.
//
// A mail test registered with FIXTURES mailstack and
// ENV VELMORA_MAILSTACK_ENV=${CMAKE_BINARY_DIR}/mailstack.env starts with
//     const auto stack = MailStack::load();
//     if (!stack) QFAIL("mail servers not running");
struct MailStack {
    QString host;
    int smtpPort = 0;
    int smtpStarttlsRequiredPort = 0; // AUTH only after STARTTLS
    int smtpsPort = 0;                // implicit TLS
    int pop3Port = 0;                 // STLS offered
    int pop3sPort = 0;                // implicit TLS
    int imapPort = 0;                 // STARTTLS offered
    int imapsPort = 0;                // implicit TLS
    // The same servers and users, but the certificate names wrongCertName instead of localhost.
    int smtpWrongCertPort = 0;
    int smtpsWrongCertPort = 0;
    int pop3WrongCertPort = 0;
    int pop3sWrongCertPort = 0;
    int imapsWrongCertPort = 0;
    QString wrongCertName;
    QString caFile; // the CA that signed both certificates
    QString domain; // users' addresses are user@domain
    QStringList users;

    QString password(const QString& user) const { return passwords.value(user); }
    QString maildir(const QString& user) const { return maildirs.value(user); }
    QString address(const QString& user) const { return user + QLatin1Char('@') + domain; }

    // Messages in the user's Maildir (new and cur), as Dovecot would list them.
    int countMessages(const QString& user) const;
    // The raw messages, oldest delivery first.
    QList<QByteArray> messages(const QString& user) const;
    void clearMailbox(const QString& user) const;
    // Delivery runs after the SMTP server's "250 queued": poll until the Maildir holds at least n
    // messages or timeoutMs passes. Runs the event loop meanwhile when there is one.
    bool waitForMessages(const QString& user, int n, int timeoutMs) const;
    // Puts a message straight into the user's Maildir, the way a delivery agent does (tmp/, then
    // renamed into new/), so that POP3 tests need no SMTP round trip. Safe while Dovecot runs.
    bool deliver(const QString& user, const QByteArray& message) const;

    // Reads the file that VELMORA_MAILSTACK_ENV names; nothing when it is unset, missing or
    // incomplete (the fixture did not start).
    static std::optional<MailStack> load();
    static std::optional<MailStack> loadFile(const QString& path);
    // The value of one NAME=VALUE line as the shell would read it: single quotes, double quotes
    // and backslashes are taken away, the rest kept.
    static QString shellWord(const QByteArray& value);

private:
    QHash<QString, QString> passwords;
    QHash<QString, QString> maildirs;
};
