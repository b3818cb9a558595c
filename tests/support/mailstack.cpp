/*
 * Turns a shell-style env file into a MailStack and gives tests direct access to the mailboxes on
 * disk, without going through a mail server. load() finds the file by an environment variable and
 * loadFile() parses it, yielding an object only when the required settings are present. The
 * mailbox methods then look up the user's Maildir and work on its folders. deliver() writes to
 * tmp/ and renames into new/, while counting, reading and waiting look at new/ and cur/ afresh on
 * each call.
 */
#include "tests/support/mailstack.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Maildir keeps delivered mail in new/ until a reader has seen it, then in cur/.
const QStringList messageFolders = {QStringLiteral("new"), QStringLiteral("cur")};

// Sorts across both folders, because a message already moved to cur/ may be older than one still
// in new/. tmp/ is left out, so a message still being written is not seen.
QStringList messagePaths(const QString& maildir)
{
    QStringList paths;
    for (const QString& folder : messageFolders) {
        const QDir dir(maildir + QLatin1Char('/') + folder);
        for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
            paths << dir.filePath(name);
    }
    // Maildir names start with the delivery time in seconds, so name order is delivery order.
    std::sort(paths.begin(), paths.end(),
              [](const QString& a, const QString& b) { return QFileInfo(a).fileName() < QFileInfo(b).fileName(); });
    return paths;
}

// Clears *ok on a missing, non-numeric or out-of-range value and never sets it to true. One flag
// can therefore collect the outcome of many calls, provided the caller starts it as true.
int port(const QHash<QString, QString>& values, const char* name, bool* ok)
{
    bool parsed = false;
    const int value = values.value(QString::fromLatin1(name)).toInt(&parsed);
    if (!parsed || value <= 0 || value > 65535)
        *ok = false;
    return value;
}

} // namespace

// Undoes shell quoting with a small state machine, where quote marks switch state and add nothing.
// It works on bytes: the special characters are ASCII and can't occur inside a multi-byte UTF-8
// character, so decoding waits until the end. Spaces don't end the word, and a backslash as the
// last byte is kept.
QString MailStack::shellWord(const QByteArray& value)
{
    QByteArray word;
    enum { Plain, Single, Double } quote = Plain;
    for (int i = 0; i < value.size(); ++i) {
        const char c = value.at(i);
        switch (quote) {
        case Plain:
            if (c == '\\' && i + 1 < value.size())
                word += value.at(++i);
            else if (c == '\'')
                quote = Single;
            else if (c == '"')
                quote = Double;
            else
                word += c;
            break;
        case Single:
            if (c == '\'')
                quote = Plain;
            else
                word += c;
            break;
        case Double:
            // Before any other character the backslash is kept: "c\d" stays c\d, while "c\\d" also
            // gives c\d.
            if (c == '\\' && i + 1 < value.size() && QByteArrayLiteral("$`\"\\").contains(value.at(i + 1)))
                word += value.at(++i);
            else if (c == '"')
                quote = Plain;
            else
                word += c;
            break;
        }
    }
    return QString::fromUtf8(word);
}

// An unset variable and an empty one both mean that there is no stack.
std::optional<MailStack> MailStack::load()
{
    const QString path = qEnvironmentVariable("VELMORA_MAILSTACK_ENV");
    if (path.isEmpty())
        return std::nullopt;
    return loadFile(path);
}

std::optional<MailStack> MailStack::loadFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QHash<QString, QString> values;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        const int equals = line.indexOf('=');
        // Besides blank lines and comments this skips lines without "=" and lines with nothing
        // before it.
        if (line.isEmpty() || line.startsWith('#') || equals <= 0)
            continue;
        // Splits at the first "=", so a value may contain more of them. A key given twice keeps
        // its last value.
        values.insert(QString::fromLatin1(line.left(equals)), shellWord(line.mid(equals + 1)));
    }

    MailStack stack;
    bool ok = true;
    stack.host = values.value(QStringLiteral("VELMORA_MAIL_HOST"));
    stack.smtpPort = port(values, "VELMORA_SMTP_PORT", &ok);
    stack.smtpStarttlsRequiredPort = port(values, "VELMORA_SMTP_STARTTLS_REQUIRED_PORT", &ok);
    stack.smtpsPort = port(values, "VELMORA_SMTPS_PORT", &ok);
    stack.pop3Port = port(values, "VELMORA_POP3_PORT", &ok);
    stack.pop3sPort = port(values, "VELMORA_POP3S_PORT", &ok);
    stack.imapPort = port(values, "VELMORA_IMAP_PORT", &ok);
    stack.imapsPort = port(values, "VELMORA_IMAPS_PORT", &ok);
    stack.smtpWrongCertPort = port(values, "VELMORA_SMTP_WRONG_CERT_PORT", &ok);
    stack.smtpsWrongCertPort = port(values, "VELMORA_SMTPS_WRONG_CERT_PORT", &ok);
    stack.pop3WrongCertPort = port(values, "VELMORA_POP3_WRONG_CERT_PORT", &ok);
    stack.pop3sWrongCertPort = port(values, "VELMORA_POP3S_WRONG_CERT_PORT", &ok);
    stack.imapsWrongCertPort = port(values, "VELMORA_IMAPS_WRONG_CERT_PORT", &ok);
    // This name and the CA file are not checked below and may be empty; a test that needs them has
    // to check for itself.
    stack.wrongCertName = values.value(QStringLiteral("VELMORA_WRONG_CERT_NAME"));
    stack.caFile = values.value(QStringLiteral("VELMORA_MAIL_CA_FILE"));
    stack.domain = values.value(QStringLiteral("VELMORA_MAIL_DOMAIN"));
    // Doubled spaces yield no empty user names, and an empty value yields an empty list, which is
    // rejected below.
    stack.users = values.value(QStringLiteral("VELMORA_MAIL_USERS")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& user : std::as_const(stack.users)) {
        const QString password = QStringLiteral("VELMORA_MAIL_PASSWORD_") + user;
        const QString maildir = QStringLiteral("VELMORA_MAILDIR_") + user;
        // Tests for the key and not for its value, so an empty password is accepted but a
        // forgotten one is not.
        if (!values.contains(password) || !values.contains(maildir))
            return std::nullopt;
        stack.passwords.insert(user, values.value(password));
        stack.maildirs.insert(user, values.value(maildir));
    }
    if (!ok || stack.host.isEmpty() || stack.domain.isEmpty() || stack.users.isEmpty())
        return std::nullopt;
    return stack;
}

int MailStack::countMessages(const QString& user) const
{
    return int(messagePaths(maildir(user)).size());
}

// A file that can't be opened, perhaps because the server moved it after the listing, is skipped.
// The list may then be shorter than countMessages() says.
QList<QByteArray> MailStack::messages(const QString& user) const
{
    QList<QByteArray> result;
    for (const QString& path : messagePaths(maildir(user))) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            result << file.readAll();
    }
    return result;
}

void MailStack::clearMailbox(const QString& user) const
{
    // Without a Maildir the paths below would become /new, /cur and /tmp at the root of the file
    // system, and their files would be deleted.
    if (maildir(user).isEmpty())
        return;
    for (const QString& folder : {QStringLiteral("new"), QStringLiteral("cur"), QStringLiteral("tmp")}) {
        QDir dir(maildir(user) + QLatin1Char('/') + folder);
        for (const QString& name : dir.entryList(QDir::Files))
            dir.remove(name);
    }
}

// Counts before looking at the deadline, so a timeout of 0 still checks once and a message that
// arrives during the last pause is found.
bool MailStack::waitForMessages(const QString& user, int n, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (countMessages(user) >= n)
            return true;
        if (deadline.hasExpired())
            return false;
        // The pause is at most 20 ms, so new mail is noticed quickly. It is at least 1 ms, as the
        // remaining time may reach 0 just after the check above.
        const int slice = int(std::clamp<qint64>(deadline.remainingTime(), 1, 20));
        // On the application's main thread a short nested event loop keeps timers and sockets
        // working. Slots can therefore run during the wait. Other threads, or a program without an
        // application object, just sleep.
        if (QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread()) {
            QEventLoop loop;
            QTimer::singleShot(slice, &loop, &QEventLoop::quit);
            loop.exec();
        } else {
            QThread::msleep(slice);
        }
    }
}

// Follows the Maildir protocol: the message is completed in tmp/ and then renamed into new/, so a
// reader never meets half a message. False means that nothing was delivered.
bool MailStack::deliver(const QString& user, const QByteArray& message) const
{
    const QString dir = maildir(user);
    if (dir.isEmpty())
        return false;
    // Shared by all MailStack objects, it keeps names apart when two deliveries fall in the same
    // millisecond.
    static QAtomicInteger<int> counter;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The zero padding makes name order match time order: 45 ms gives M045000, which sorts before
    // M123000, whereas M45000 would sort after it.
    const QString name = QStringLiteral("%1.M%2P%3Q%4.velmora-test")
                             .arg(now / 1000)
                             .arg(now % 1000 * 1000, 6, 10, QLatin1Char('0'))
                             .arg(QCoreApplication::applicationPid())
                             .arg(counter.fetchAndAddRelaxed(1), 6, 10, QLatin1Char('0'));
    const QString temporary = dir + QStringLiteral("/tmp/") + name;
    QFile file(temporary);
    // write() may only fill a buffer, so flush() is needed to notice a full disk before the
    // message counts as written.
    if (!file.open(QIODevice::WriteOnly) || file.write(message) != message.size() || !file.flush()) {
        file.remove();
        return false;
    }
    file.close();
    // The mailbox belongs to the mail uid that Dovecot runs as; a file written by root would stay
    // root's, and Dovecot could not mark it read.
    struct stat owner {};
    // Runs only as root, since other users can't give files away. The owner is copied from the
    // Maildir itself and set before the rename, so the file has the right owner once Dovecot can
    // see it.
    if (::geteuid() == 0 && (::stat(QFile::encodeName(dir).constData(), &owner) != 0 ||
                             ::chown(QFile::encodeName(temporary).constData(), owner.st_uid, owner.st_gid) != 0)) {
        file.remove();
        return false;
    }
    return QFile::rename(temporary, dir + QStringLiteral("/new/") + name);
}
