/*
 * Carries the mail settings between Mail.ini, the MailSettings in memory and the values of the
 * settings page. In memory a port is a number, while the page and the file hold it as text, so
 * PortFromText() and portOr() stand between them: the first throws on bad text, the second falls
 * back. Loading fills the settings field by field and can stop midway; saving writes the file
 * first and changes memory afterwards. Passwords are protected on their way to the file and are
 * plain in memory and on the page.
 */
#include "mail/mailsettings.h"
#include "mail/mailtexts.h"

#include "cardfile/base64.h"
#include "cardfile/paths.h"
#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "mail/inifile.h"
#include "mail/passwordstore.h"

#include <algorithm>
#include <limits>

namespace {

const QByteArray Pop3 = QByteArrayLiteral("Pop3");
const QByteArray Smtp = QByteArrayLiteral("Smtp");
const QByteArray Email = QByteArrayLiteral("Email");
const QByteArray Imap = QByteArrayLiteral("Imap");
const QByteArray Receive = QByteArrayLiteral("Receive");

// The fallback replaces only a missing value; an empty text that the file does give is kept as
// empty.
QByteArray readText(const IniFile& ini, const QByteArray& section, const QByteArray& key, const QByteArray& fallback)
{
    return ini.value(section, key).value_or(fallback);
}

// A missing key stands for the placeholder word itself, not for its stored form.
QByteArray readPassword(const IniFile& ini, const QByteArray& section, QStringList* problems)
{
    const auto stored = ini.value(section, QByteArrayLiteral("ServerPassword"));
    if (!stored)
        return MailDefaults::ServerPassword;
    // Two stored forms are read: a value that PasswordStore does not recognise as its own is taken
    // as plain Base64. Saving writes the protected form, so a Base64 entry is replaced at the next
    // save.
    if (!PasswordStore::isProtected(*stored))
        return Base64::Decode(*stored);
    QByteArray plain;
    // unprotect() stands first in the condition because it must run even when the caller passed no
    // list. A failure does not throw: it is noted in the list, if there is one, and the other
    // settings can still be read.
    if (!PasswordStore::unprotect(*stored, plain) && problems) {
        problems->append(MailText::cannotDecryptPassword(QString::fromLatin1(section), PasswordStore::keyPath()));
    }
    return plain;
}

// Authentication is off only when the value parses to zero, such as "0" or "00". A missing key, a
// word like "yes" and any other number all mean on.
bool readAuthentication(const IniFile& ini)
{
    const auto text = ini.value(Smtp, QByteArrayLiteral("SMTPAuthenticationType"));
    if (!text)
        return true;
    try {
        return PortFromText(*text) != 0;
    } catch (const VelmoraError&) {
        return true;
    }
}

// A missing key is a file from before connection security: plain, as it always was.
MailSecurity readSecurity(const IniFile& ini, const QByteArray& section)
{
    const auto word = ini.value(section, QByteArrayLiteral("Security"));
    if (!word)
        return MailSecurity::None;
    const auto security = MailSecurityFromWord(*word);
    // An unknown word, an empty one included, is an error; taking it as None would turn a typing
    // mistake into an unprotected connection.
    if (!security) {
        throw VelmoraError(MailText::invalidSecurity(Gbk::toUnicode(*word), QString::fromLatin1(section)));
    }
    return *security;
}

// [Receive] Protocol: "pop3" (or missing) or "imap".
bool readReceiveImap(const IniFile& ini)
{
    // The default applies to a missing key only. A key that is there with an empty value matches
    // neither word and throws.
    const QByteArray word = ini.value(Receive, QByteArrayLiteral("Protocol")).value_or("pop3").trimmed().toLower();
    if (word != "pop3" && word != "imap")
        throw VelmoraError(MailText::invalidProtocol(Gbk::toUnicode(word)));
    return word == "imap";
}

// For places where bad text must not throw. The result is not limited to port numbers: "70000"
// comes back as 70000, not as the fallback.
qint32 portOr(const QByteArray& text, qint32 fallback)
{
    try {
        return PortFromText(text);
    } catch (const VelmoraError&) {
        return fallback;
    }
}

} // namespace

QString MailIniPath()
{
    return WritableDirectory() + QStringLiteral("Mail.ini");
}

// Accepts any whole number that fits qint32, so "-5" passes; the limit of 65535 is checked where
// the server settings are built. For " +0080 " the trimmed text is "+0080", the sign is kept, two
// zeros are skipped and "+80" gives 80.
qint32 PortFromText(const QByteArray& text)
{
    const QByteArray t = text.trimmed();
    bool ok = false;
    qint64 number = 0;
    // Digits only after an optional sign: toLongLong alone would also take "0x1F" or "1e3".
    const qsizetype digitsFrom = (t.startsWith('+') || t.startsWith('-')) ? 1 : 0;
    // The size test rejects an empty text and a lone sign, for which all_of would be true over no
    // characters.
    const bool allDigits = t.size() > digitsFrom &&
                           std::all_of(t.begin() + digitsFrom, t.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Leading zeros do not count: "0000000000000000110" is 110. More significant digits than
    // 64 bits hold are out of range anyway.
    qsizetype significant = digitsFrom;
    // Stops before the last character, so "000" keeps one "0" to convert.
    while (significant + 1 < t.size() && t.at(significant) == '0')
        ++significant;
    // Any 18 digits fit into 64 bits. With more, or with a character that is no digit, ok stays
    // false and the test below throws.
    if (allDigits && t.size() - significant <= 18)
        number = QByteArray(t.left(digitsFrom) + t.mid(significant)).toLongLong(&ok, 10);
    // The message quotes the text as it was given, blanks included.
    if (!ok || number < std::numeric_limits<qint32>::min() || number > std::numeric_limits<qint32>::max())
        throw VelmoraError(MailText::invalidInteger(Gbk::toUnicode(text)));
    return qint32(number);
}

void LoadMailSettings(const QString& path, MailSettings& settings, QStringList* passwordProblems)
{
    // Loaded before any field is touched, so a failure here leaves the settings as they were.
    const IniFile ini = IniFile::load(path);
    // Each field is stored as soon as it is read: a failing key leaves the earlier ones loaded.
    settings.PopServerName = readText(ini, Pop3, "ServerName", MailDefaults::PopServerName);
    settings.PopServerPort = PortFromText(readText(ini, Pop3, "ServerPort", MailDefaults::PopServerPort));
    settings.PopServerUser = readText(ini, Pop3, "ServerUser", MailDefaults::ServerUser);
    settings.PopServerPassword = readPassword(ini, Pop3, passwordProblems);
    settings.SmtpServerName = readText(ini, Smtp, "ServerName", MailDefaults::SmtpServerName);
    // If this port is bad, the POP3 fields and the SMTP server name are already new, while
    // everything from this port on keeps its earlier value.
    settings.SmtpServerPort = PortFromText(readText(ini, Smtp, "ServerPort", MailDefaults::SmtpServerPort));
    settings.SmtpServerUser = readText(ini, Smtp, "ServerUser", MailDefaults::ServerUser);
    settings.SmtpServerPassword = readPassword(ini, Smtp, passwordProblems);
    settings.SmtpAuthentication = readAuthentication(ini);
    settings.PersonalEmail = readText(ini, Email, "PersonalEmail", MailDefaults::PersonalEmail);
    settings.PopSecurity = readSecurity(ini, Pop3);
    settings.SmtpSecurity = readSecurity(ini, Smtp);
    // Only "1" switches this on, with or without blanks around it; a missing key or a word such as
    // "true" leaves it off.
    settings.AttachVCard = ini.value("Send", "AttachVCard").value_or(QByteArray()).trimmed() == "1";
    settings.ImapServerName = readText(ini, Imap, "ServerName", MailDefaults::ImapServerName);
    settings.ImapServerPort = PortFromText(readText(ini, Imap, "ServerPort", MailDefaults::ImapServerPort));
    settings.ImapServerUser = readText(ini, Imap, "ServerUser", MailDefaults::ServerUser);
    settings.ImapServerPassword = readPassword(ini, Imap, passwordProblems);
    settings.ImapFolder = readText(ini, Imap, "Folder", MailDefaults::ImapFolder);
    settings.ImapSecurity = readSecurity(ini, Imap);
    settings.ReceiveImap = readReceiveImap(ini);
}

// Loads the file again so that the one key is set on its present content rather than on the
// settings in memory. If saving throws, settings.AttachVCard keeps its old value.
void SaveAttachVCard(const QString& path, bool attach, MailSettings& settings)
{
    IniFile ini = IniFile::load(path);
    ini.setValue("Send", "AttachVCard", attach ? "1" : "0");
    ini.save(path);
    settings.AttachVCard = attach;
}

// Sets the page's keys on top of what the file holds now. AttachVCard is not among the page
// values, so neither its key nor its field is set here; SaveAttachVCard() does that.
void SaveMailSettings(const QString& path, const MailPageValues& values, MailSettings& settings)
{
    IniFile ini;
    try {
        ini = IniFile::load(path);
    } catch (const VelmoraError&) {
        // A file we cannot read is not one to replace blindly.
        throw VelmoraError(MailText::unableToWrite(path));
    }
    ini.setValue(Pop3, "ServerName", values.popServer);
    // Ports go into the file as typed, without a check.
    ini.setValue(Pop3, "ServerPort", values.popPort);
    ini.setValue(Pop3, "ServerUser", values.popAccount);
    // protect() works on the values before ini.save(), so an exception from it would leave both
    // the file and the settings unchanged.
    ini.setValue(Pop3, "ServerPassword", PasswordStore::protect(values.popPassword));
    ini.setValue(Smtp, "ServerName", values.smtpServer);
    ini.setValue(Smtp, "ServerPort", values.smtpPort);
    ini.setValue(Smtp, "ServerUser", values.smtpAccount);
    ini.setValue(Smtp, "ServerPassword", PasswordStore::protect(values.smtpPassword));
    ini.setValue(Email, "PersonalEmail", values.email);
    // readAuthentication() reads these back as a number, non-zero for on.
    ini.setValue(Smtp, "SMTPAuthenticationType", values.authType ? "1" : "0");
    ini.setValue(Pop3, "Security", MailSecurityWord(values.popSecurity));
    ini.setValue(Smtp, "Security", MailSecurityWord(values.smtpSecurity));
    // After every key that older versions know, which leave these alone.
    ini.setValue(Imap, "ServerName", values.imapServer);
    ini.setValue(Imap, "ServerPort", values.imapPort);
    ini.setValue(Imap, "ServerUser", values.imapAccount);
    ini.setValue(Imap, "ServerPassword", PasswordStore::protect(values.imapPassword));
    ini.setValue(Imap, "Security", MailSecurityWord(values.imapSecurity));
    ini.setValue(Imap, "Folder", values.imapFolder);
    ini.setValue(Receive, "Protocol", values.receiveImap ? "imap" : "pop3");
    // The file is replaced whole, so memory follows only once it is written: both always agree.
    ini.save(path);

    settings.PopServerName = values.popServer;
    // portOr() and not PortFromText(): the file is already written, and an exception here would
    // leave the settings half updated.
    settings.PopServerPort = portOr(values.popPort, MailDefaults::PopPortWhenNotANumber);
    settings.PopServerUser = values.popAccount;
    settings.PopServerPassword = values.popPassword;
    settings.SmtpServerName = values.smtpServer;
    settings.SmtpServerPort = portOr(values.smtpPort, MailDefaults::SmtpPortWhenNotANumber);
    settings.SmtpServerUser = values.smtpAccount;
    settings.SmtpServerPassword = values.smtpPassword;
    settings.PersonalEmail = values.email;
    settings.SmtpAuthentication = values.authType;
    settings.PopSecurity = values.popSecurity;
    settings.SmtpSecurity = values.smtpSecurity;
    settings.ImapServerName = values.imapServer;
    settings.ImapServerPort = portOr(values.imapPort, MailDefaults::ImapPortWhenNotANumber);
    settings.ImapServerUser = values.imapAccount;
    settings.ImapServerPassword = values.imapPassword;
    settings.ImapSecurity = values.imapSecurity;
    settings.ImapFolder = values.imapFolder;
    settings.ReceiveImap = values.receiveImap;
}

// Reads the file for the page without touching the settings in memory. Ports stay text, so a port
// that makes LoadMailSettings() throw can still be shown; an unknown Security or Protocol word
// throws here too.
StoredMailValues ReadStoredMailValues(const QString& path)
{
    const IniFile ini = IniFile::load(path);
    StoredMailValues stored;
    MailPageValues& v = stored.values;
    v.popServer = readText(ini, Pop3, "ServerName", MailDefaults::PopServerName);
    v.popPort = readText(ini, Pop3, "ServerPort", MailDefaults::PopServerPort);
    v.popAccount = readText(ini, Pop3, "ServerUser", MailDefaults::ServerUser);
    // readPassword() returns no status, so a longer problem list is the sign that this password
    // was lost. If the POP3 one fails, the count goes from 0 to 1; a good SMTP one then starts and
    // ends at 1 and is not marked.
    const qsizetype before = stored.problems.size();
    v.popPassword = readPassword(ini, Pop3, &stored.problems);
    stored.popPasswordLost = stored.problems.size() > before;
    v.smtpServer = readText(ini, Smtp, "ServerName", MailDefaults::SmtpServerName);
    v.smtpPort = readText(ini, Smtp, "ServerPort", MailDefaults::SmtpServerPort);
    v.smtpAccount = readText(ini, Smtp, "ServerUser", MailDefaults::ServerUser);
    const qsizetype beforeSmtp = stored.problems.size();
    v.smtpPassword = readPassword(ini, Smtp, &stored.problems);
    stored.smtpPasswordLost = stored.problems.size() > beforeSmtp;
    v.authType = readAuthentication(ini);
    v.email = readText(ini, Email, "PersonalEmail", MailDefaults::PersonalEmail);
    v.popSecurity = readSecurity(ini, Pop3);
    v.smtpSecurity = readSecurity(ini, Smtp);
    v.imapServer = readText(ini, Imap, "ServerName", MailDefaults::ImapServerName);
    v.imapPort = readText(ini, Imap, "ServerPort", MailDefaults::ImapServerPort);
    v.imapAccount = readText(ini, Imap, "ServerUser", MailDefaults::ServerUser);
    const qsizetype beforeImap = stored.problems.size();
    v.imapPassword = readPassword(ini, Imap, &stored.problems);
    stored.imapPasswordLost = stored.problems.size() > beforeImap;
    v.imapFolder = readText(ini, Imap, "Folder", MailDefaults::ImapFolder);
    v.imapSecurity = readSecurity(ini, Imap);
    v.receiveImap = readReceiveImap(ini);
    return stored;
}

// Builds the page from memory alone, without reading the file. Ports are written anew from their
// numbers, so one stored as "0110" appears as "110".
MailPageValues PageValuesFrom(const MailSettings& settings)
{
    MailPageValues v;
    v.popServer = settings.PopServerName;
    v.popPort = QByteArray::number(settings.PopServerPort);
    v.popAccount = settings.PopServerUser;
    v.popPassword = settings.PopServerPassword;
    v.email = settings.PersonalEmail;
    v.smtpServer = settings.SmtpServerName;
    v.smtpPort = QByteArray::number(settings.SmtpServerPort);
    v.smtpAccount = settings.SmtpServerUser;
    v.smtpPassword = settings.SmtpServerPassword;
    v.authType = settings.SmtpAuthentication;
    v.popSecurity = settings.PopSecurity;
    v.smtpSecurity = settings.SmtpSecurity;
    v.receiveImap = settings.ReceiveImap;
    v.imapServer = settings.ImapServerName;
    v.imapPort = QByteArray::number(settings.ImapServerPort);
    v.imapAccount = settings.ImapServerUser;
    v.imapPassword = settings.ImapServerPassword;
    v.imapSecurity = settings.ImapSecurity;
    v.imapFolder = settings.ImapFolder;
    return v;
}

// Changes the port only when the current one is a usual port of the same protocol, so one the user
// chose stays. For SMTP with Ssl, "25" becomes "465", while "2525" comes back as typed.
QByteArray ProposedPort(MailProtocol protocol, MailSecurity security, const QByteArray& currentPort)
{
    // RFC 8314 §3.3 (995, 465, 993), RFC 6409 §3.1 (587), RFC 1939 (110), RFC 5321 (25),
    // RFC 3501 (143).
    if (protocol == MailProtocol::Imap) {
        // -1 is in no list of usual ports, so text that is no number, or none at all, is returned
        // unchanged.
        const qint32 current = portOr(currentPort, -1);
        const bool usualImap = current == 143 || current == 993;
        // StartTls begins as a plain connection, so it shares 143 with None.
        return usualImap ? QByteArray(security == MailSecurity::Ssl ? "993" : "143") : currentPort;
    }
    const bool pop = protocol == MailProtocol::Pop3;
    // Holds the ports of every security mode, so that switching works in each direction: "587"
    // becomes "25" when the security is set to None.
    const QList<qint32> usual = pop ? QList<qint32>{110, 995} : QList<qint32>{25, 587, 465};
    qint32 wanted = 0;
    switch (security) {
    case MailSecurity::Ssl:
        wanted = pop ? 995 : 465;
        break;
    case MailSecurity::StartTls:
        wanted = pop ? 110 : 587;
        break;
    case MailSecurity::None:
        wanted = pop ? 110 : 25;
        break;
    }
    const qint32 current = portOr(currentPort, -1);
    return usual.contains(current) ? QByteArray::number(wanted) : currentPort;
}
