/*
 * Prints the mail and address book settings or changes some of them. show loads both groups from
 * the one file and masks the passwords. set reads what is stored, applies each SECTION.KEY=VALUE
 * word to those copies through one of two tables, checks that no unreadable password would be
 * lost, and only then saves the groups that were touched. A bad word therefore leaves the file as
 * it was. Mail values are handled as bytes in GBK and address book values as QString, so each
 * group has its own table. RunSettingsCommand turns a VelmoraError into status 1.
 */
#include "cli/cmd_settings.h"

#include "carddav/carddavsettings.h"
#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "mail/mailsettings.h"

#include <QTextStream>
#include <algorithm>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace {

const QString Usage = QStringLiteral("usage: velmora settings show\n"
                                     "       velmora settings set SECTION.KEY=VALUE ...\n"
                                     "keys: Pop3.ServerName Pop3.ServerPort Pop3.ServerUser Pop3.ServerPassword\n"
                                     "      Smtp.ServerName Smtp.ServerPort Smtp.ServerUser Smtp.ServerPassword\n"
                                     "      Smtp.SMTPAuthenticationType Email.PersonalEmail\n"
                                     "      Imap.ServerName Imap.ServerPort Imap.ServerUser Imap.ServerPassword\n"
                                     "      Imap.Folder Receive.Protocol (pop3 or imap)\n"
                                     "      Pop3.Security Smtp.Security Imap.Security (none, ssl or starttls)\n"
                                     "      CardDav.Url CardDav.User CardDav.Password CardDav.AddressBook\n"
                                     "A password given as \"-\" is read from standard input, so that it stays\n"
                                     "out of the shell history and the process list.\n");

// A password is shown only as whether there is one.
QString masked(const QByteArray& password)
{
    // The mask has a fixed length, so it does not tell how long the password is.
    return password.isEmpty() ? QString() : QStringLiteral("********");
}

int show(QTextStream& out, QTextStream& err)
{
    const QString path = MailIniPath();
    MailSettings s;
    QStringList problems;
    // Load problems go to err and the listing goes on with what was loaded; the status is still 0.
    LoadMailSettings(path, s, &problems);
    for (const QString& problem : problems)
        err << problem << Qt::endl;
    out << "# " << path << Qt::endl;
    out << "[Pop3]" << Qt::endl
        << "ServerName=" << Gbk::toUnicode(s.PopServerName) << Qt::endl
        << "ServerPort=" << s.PopServerPort << Qt::endl
        << "ServerUser=" << Gbk::toUnicode(s.PopServerUser) << Qt::endl
        << "ServerPassword=" << masked(s.PopServerPassword) << Qt::endl
        << "Security=" << MailSecurityWord(s.PopSecurity) << Qt::endl;
    out << "[Smtp]" << Qt::endl
        << "ServerName=" << Gbk::toUnicode(s.SmtpServerName) << Qt::endl
        << "ServerPort=" << s.SmtpServerPort << Qt::endl
        << "ServerUser=" << Gbk::toUnicode(s.SmtpServerUser) << Qt::endl
        << "ServerPassword=" << masked(s.SmtpServerPassword) << Qt::endl
        << "SMTPAuthenticationType=" << (s.SmtpAuthentication ? 1 : 0) << Qt::endl
        << "Security=" << MailSecurityWord(s.SmtpSecurity) << Qt::endl;
    out << "[Email]" << Qt::endl << "PersonalEmail=" << Gbk::toUnicode(s.PersonalEmail) << Qt::endl;
    out << "[Imap]" << Qt::endl
        << "ServerName=" << Gbk::toUnicode(s.ImapServerName) << Qt::endl
        << "ServerPort=" << s.ImapServerPort << Qt::endl
        << "ServerUser=" << Gbk::toUnicode(s.ImapServerUser) << Qt::endl
        << "ServerPassword=" << masked(s.ImapServerPassword) << Qt::endl
        << "Security=" << MailSecurityWord(s.ImapSecurity) << Qt::endl
        << "Folder=" << Gbk::toUnicode(s.ImapFolder) << Qt::endl;
    out << "[Receive]" << Qt::endl << "Protocol=" << (s.ReceiveImap ? "imap" : "pop3") << Qt::endl;
    const CardDavSettings dav = LoadCardDavSettings(path, &problems);
    out << "[CardDav]" << Qt::endl
        << "Url=" << dav.url << Qt::endl
        << "User=" << dav.user << Qt::endl
        << "Password=" << (dav.password.isEmpty() ? QString() : QStringLiteral("********")) << Qt::endl
        << "AddressBook=" << dav.addressBook << Qt::endl;
    return 0;
}

// Takes one line from standard input per call, so several "-" values use up lines in the order of
// the words: with Pop3.ServerPassword=- Smtp.ServerPassword=- the first line is the POP3 password
// and the second the SMTP one. At the end of input the result is empty.
QByteArray readSecretLine()
{
    std::string line;
    std::getline(std::cin, line);
    // getline removes only the '\n'; input with CRLF line ends can leave a '\r', which would make
    // the password fail the one-line check in set().
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return Gbk::fromUnicode(QString::fromLocal8Bit(line.data(), qsizetype(line.size())));
}

// Throws on an unknown word; set() saves only after its loop, so nothing has been written by then.
MailSecurity securityFrom(const QByteArray& word)
{
    const auto security = MailSecurityFromWord(word);
    if (!security)
        throw VelmoraError(QStringLiteral("'%1' is not one of none, ssl, starttls").arg(Gbk::toUnicode(word)));
    return *security;
}

struct Assignment {
    const char* name;
    // Changes the values read from the file, in memory; it may throw to refuse a value, as the
    // Security and Protocol keys do.
    std::function<void(StoredMailValues&, const QByteArray&)> apply;
    // Lets "-" stand for a line of standard input; for other keys "-" is stored as it is.
    bool secret = false;
};

const std::vector<Assignment>& assignments()
{
    // Built on the first call and shared after that. set() relies on getting the same vector each
    // time, because it compares an iterator from one call with end() from another.
    static const std::vector<Assignment> table = {
        {"Pop3.ServerName", [](StoredMailValues& s, const QByteArray& v) { s.values.popServer = v; }},
        {"Pop3.ServerPort", [](StoredMailValues& s, const QByteArray& v) { s.values.popPort = v; }},
        {"Pop3.ServerUser", [](StoredMailValues& s, const QByteArray& v) { s.values.popAccount = v; }},
        {"Pop3.ServerPassword",
         [](StoredMailValues& s, const QByteArray& v) {
             // A new password also clears the lost flag; otherwise set() would still refuse to
             // save although the missing value has now been given.
             s.values.popPassword = v;
             s.popPasswordLost = false;
         },
         true},
        {"Smtp.ServerName", [](StoredMailValues& s, const QByteArray& v) { s.values.smtpServer = v; }},
        {"Smtp.ServerPort", [](StoredMailValues& s, const QByteArray& v) { s.values.smtpPort = v; }},
        {"Smtp.ServerUser", [](StoredMailValues& s, const QByteArray& v) { s.values.smtpAccount = v; }},
        {"Smtp.ServerPassword",
         [](StoredMailValues& s, const QByteArray& v) {
             s.values.smtpPassword = v;
             s.smtpPasswordLost = false;
         },
         true},
        {"Smtp.SMTPAuthenticationType",
         [](StoredMailValues& s, const QByteArray& v) { s.values.authType = PortFromText(v) != 0; }},
        {"Email.PersonalEmail", [](StoredMailValues& s, const QByteArray& v) { s.values.email = v; }},
        {"Pop3.Security", [](StoredMailValues& s, const QByteArray& v) { s.values.popSecurity = securityFrom(v); }},
        {"Smtp.Security", [](StoredMailValues& s, const QByteArray& v) { s.values.smtpSecurity = securityFrom(v); }},
        {"Imap.ServerName", [](StoredMailValues& s, const QByteArray& v) { s.values.imapServer = v; }},
        {"Imap.ServerPort", [](StoredMailValues& s, const QByteArray& v) { s.values.imapPort = v; }},
        {"Imap.ServerUser", [](StoredMailValues& s, const QByteArray& v) { s.values.imapAccount = v; }},
        {"Imap.ServerPassword",
         [](StoredMailValues& s, const QByteArray& v) {
             s.values.imapPassword = v;
             s.imapPasswordLost = false;
         },
         true},
        {"Imap.Security", [](StoredMailValues& s, const QByteArray& v) { s.values.imapSecurity = securityFrom(v); }},
        {"Imap.Folder", [](StoredMailValues& s, const QByteArray& v) { s.values.imapFolder = v; }},
        {"Receive.Protocol",
         [](StoredMailValues& s, const QByteArray& v) {
             // Surrounding blanks and case are ignored, so " IMAP " selects IMAP; the message
             // quotes the word as it was typed.
             const QByteArray word = v.trimmed().toLower();
             if (word != "pop3" && word != "imap")
                 throw VelmoraError(QStringLiteral("'%1' is not one of pop3, imap").arg(Gbk::toUnicode(v)));
             s.values.receiveImap = word == "imap";
         }},
    };
    return table;
}

// The address book keys: [CardDav] of the same file, text in UTF-8.
struct DavAssignment {
    const char* name;
    QString CardDavSettings::*field;
    // Besides allowing "-", marks the key that lifts the refusal after a load problem.
    bool secret = false;
};
const DavAssignment DavAssignments[] = {
    {"CardDav.Url", &CardDavSettings::url},
    {"CardDav.User", &CardDavSettings::user},
    {"CardDav.Password", &CardDavSettings::password, true},
    {"CardDav.AddressBook", &CardDavSettings::addressBook},
};

int set(const QStringList& words, QTextStream& out, QTextStream& err)
{
    if (words.isEmpty()) {
        err << Usage;
        return 2;
    }
    const QString path = MailIniPath();
    // The stored values are the starting point, so keys not named on the command line keep what
    // they had.
    StoredMailValues stored = ReadStoredMailValues(path);
    QStringList davProblems;
    CardDavSettings dav = LoadCardDavSettings(path, &davProblems);
    bool mailSet = false;
    bool davSet = false;
    bool davPasswordSet = false;
    for (const QString& word : words) {
        // Only the first '=' separates, so a value may contain more: Pop3.ServerPassword=a=b gives
        // "a=b". Without any '=' eq is -1 and left() returns the whole word, which the
        // unknown-setting message then quotes.
        const qsizetype eq = word.indexOf(QLatin1Char('='));
        const QString name = word.left(eq);
        const auto davKey = std::find_if(std::begin(DavAssignments), std::end(DavAssignments), [&](const auto& a) {
            return name.compare(QLatin1String(a.name), Qt::CaseInsensitive) == 0;
        });
        // An address book key without '=' does not pass here; it goes on to the mail table and is
        // refused there as unknown.
        if (eq >= 0 && davKey != std::end(DavAssignments)) {
            const QString text = word.mid(eq + 1);
            const QString value =
                (davKey->secret && text == QLatin1String("-")) ? Gbk::toUnicode(readSecretLine()) : text;
            if (value.contains(u'\r') || value.contains(u'\n')) {
                err << "velmora settings: " << davKey->name << " must be one line" << Qt::endl;
                return 2;
            }
            dav.*(davKey->field) = value;
            davSet = true;
            davPasswordSet = davPasswordSet || davKey->secret;
            continue;
        }
        mailSet = true;
        const auto it = std::find_if(assignments().begin(), assignments().end(), [&](const Assignment& a) {
            return name.compare(QLatin1String(a.name), Qt::CaseInsensitive) == 0;
        });
        if (eq < 0 || it == assignments().end()) {
            err << "velmora settings: unknown setting \"" << name << "\"" << Qt::endl << Usage;
            return 2;
        }
        const QString text = word.mid(eq + 1);
        const QByteArray value = (it->secret && text == QLatin1String("-")) ? readSecretLine() : Gbk::fromUnicode(text);
        if (value.contains('\r') || value.contains('\n')) {
            err << "velmora settings: " << it->name << " must be one line" << Qt::endl;
            return 2;
        }
        // When a key is given twice, the later word wins.
        it->apply(stored, value);
    }
    // A password that could not be opened would be written back empty; the user must give it anew.
    if (mailSet && (stored.popPasswordLost || stored.smtpPasswordLost || stored.imapPasswordLost)) {
        for (const QString& problem : stored.problems)
            err << problem << Qt::endl;
        // Names one key per run, in the order POP3, SMTP, IMAP: with POP3 and IMAP both lost, the
        // message asks for Pop3.ServerPassword first, and for the IMAP one once POP3 is given.
        const char* key = stored.popPasswordLost    ? "Pop3.ServerPassword"
                          : stored.smtpPasswordLost ? "Smtp.ServerPassword"
                                                    : "Imap.ServerPassword";
        err << "velmora settings: set " << key << " as well; nothing was written" << Qt::endl;
        return 1;
    }
    // Any problem from loading [CardDav] blocks the save unless this run sets the password; a run
    // that changes mail keys alone is not held up by it.
    if (davSet && !davPasswordSet && !davProblems.isEmpty()) {
        for (const QString& problem : davProblems)
            err << problem << Qt::endl;
        err << "velmora settings: set CardDav.Password as well; nothing was written" << Qt::endl;
        return 1;
    }
    // A group is saved only when one of its keys was given, so a change to the address book does
    // not depend on the mail passwords being readable.
    if (mailSet) {
        MailSettings written;
        SaveMailSettings(path, stored.values, written);
    }
    if (davSet)
        SaveCardDavSettings(path, dav);
    out << "written: " << path << Qt::endl;
    return 0;
}

} // namespace

int RunSettingsCommand(const QStringList& args, QTextStream& out, QTextStream& err)
{
    // Help wins wherever the word stands, so "set --help" writes nothing.
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
        out << Usage;
        return 0;
    }
    try {
        // value(0) gives an empty string for an empty list, where args[0] would be out of range;
        // no words at all thus lead to the usage text and status 2.
        if (args.value(0) == QLatin1String("show") && args.size() == 1)
            return show(out, err);
        if (args.value(0) == QLatin1String("set"))
            return set(args.mid(1), out, err);
        err << Usage;
        return 2;
    } catch (const VelmoraError& e) {
        // A bad Security or Protocol word also ends here, hence with status 1 rather than the 2 of
        // an unknown key.
        err << "velmora settings: " << e.text() << Qt::endl;
        return 1;
    }
}
