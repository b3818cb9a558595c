/*
 * Shows and changes the mail and address book settings kept in Mail.ini. SettingsCommand groups
 * the two subcommands and owns the streams they write to. "set" reads the stored values into a
 * Told, applies the KEY=VALUE words to it in memory through two tables of known keys, and writes
 * after all words were accepted and passwordLost() found nothing that would be wiped. A bad word
 * therefore leaves the file as it was. Errors thrown on the way end in SettingsCommand::run(),
 * which prints them and returns ExitFailure.
 */
#include "cli/cmd_settings.h"

#include "carddav/carddavsettings.h"
#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "cli/cliio.h"
#include "cli/command.h"
#include "mail/mailsettings.h"

#include <QTextStream>
#include <algorithm>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace {

const QString KeysText = QStringLiteral("keys: Pop3.ServerName Pop3.ServerPort Pop3.ServerUser Pop3.ServerPassword\n"
                                        "      Smtp.ServerName Smtp.ServerPort Smtp.ServerUser Smtp.ServerPassword\n"
                                        "      Smtp.SMTPAuthenticationType Email.PersonalEmail\n"
                                        "      Imap.ServerName Imap.ServerPort Imap.ServerUser Imap.ServerPassword\n"
                                        "      Imap.Folder Receive.Protocol (pop3 or imap)\n"
                                        "      Pop3.Security Smtp.Security Imap.Security (none, ssl or starttls)\n"
                                        "      CardDav.Url CardDav.User CardDav.Password CardDav.AddressBook\n"
                                        "A password given as \"-\" is read from standard input, so that it stays\n"
                                        "out of the shell history and the process list.\n");

// Where the settings commands write: the group's streams, which a caller may replace.
struct SettingsStreams {
    QTextStream* out;
    QTextStream* err;
};

// A password is shown only as whether there is one.
QString masked(const QByteArray& password)
{
    // The mask has a fixed length, so it does not give away how long the password is; an empty
    // result means none is set.
    return password.isEmpty() ? QString() : QStringLiteral("********");
}

int show(QTextStream& out, QTextStream& err)
{
    const QString path = MailIniPath();
    MailSettings s;
    QStringList problems;
    // Passing a list collects the problems as text, so they can go to the error stream and the
    // settings are still printed.
    LoadMailSettings(path, s, &problems);
    for (const QString& problem : problems)
        err << problem << Qt::endl;
    // The path is written as a comment line and the rest as sections with keys, so the output
    // reads like an ini file. The mail texts are held as GBK bytes and need converting for the
    // stream.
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
    // These values are QString already, so nothing is converted here, and the mask is spelled out
    // because masked() takes bytes.
    out << "[CardDav]" << Qt::endl
        << "Url=" << dav.url << Qt::endl
        << "User=" << dav.user << Qt::endl
        << "Password=" << (dav.password.isEmpty() ? QString() : QStringLiteral("********")) << Qt::endl
        << "AddressBook=" << dav.addressBook << Qt::endl;
    return 0;
}

// Takes the next line of standard input, so two passwords given as "-" in one command read two
// lines in the order of the arguments. At the end of input the result is an empty password. The
// text goes from the local encoding through Unicode to GBK, the form of the mail values.
QByteArray readSecretLine()
{
    std::string line;
    std::getline(std::cin, line);
    // getline() removes the '\n' but leaves the '\r' of a CRLF line: "abc\r\n" arrives as "abc\r"
    // and would fail the one-line check of the callers.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return Gbk::fromUnicode(QString::fromLocal8Bit(line.data(), qsizetype(line.size())));
}

// An unknown word throws instead of falling back to some mode, so a typing error cannot quietly
// change how a connection is secured. The exception leaves "set" before its writing step.
MailSecurity securityFrom(const QByteArray& word)
{
    const auto security = MailSecurityFromWord(word);
    if (!security)
        throw VelmoraError(QStringLiteral("'%1' is not one of none, ssl, starttls").arg(Gbk::toUnicode(word)));
    return *security;
}

// One mail key and how its value gets into the stored values. apply receives GBK bytes already
// checked to be one line and may throw to refuse them; secret marks the keys for which "-" means
// standard input.
struct Assignment {
    const char* name;
    std::function<void(StoredMailValues&, const QByteArray&)> apply;
    bool secret = false;
};

const std::vector<Assignment>& assignments()
{
    // Built on the first call and kept for the life of the program, so the pointers mailKeyNamed()
    // returns into it stay valid. Ports are stored as the text given, without a check here.
    static const std::vector<Assignment> table = {
        {"Pop3.ServerName", [](StoredMailValues& s, const QByteArray& v) { s.values.popServer = v; }},
        {"Pop3.ServerPort", [](StoredMailValues& s, const QByteArray& v) { s.values.popPort = v; }},
        {"Pop3.ServerUser", [](StoredMailValues& s, const QByteArray& v) { s.values.popAccount = v; }},
        {"Pop3.ServerPassword",
         [](StoredMailValues& s, const QByteArray& v) {
             s.values.popPassword = v;
             // A new password replaces the one that could not be opened, so clearing the flag lets
             // passwordLost() allow the write. The SMTP and IMAP entries do the same with their
             // own flags.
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
             // Spaces around the word and its case do not matter, so " IMAP " is accepted; the
             // message quotes the value as it was typed.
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
    // A pointer to member is enough here: the address book values are plain strings that need no
    // parsing, so no function per key is needed.
    QString CardDavSettings::*field;
    bool secret = false;
};
const DavAssignment DavAssignments[] = {
    {"CardDav.Url", &CardDavSettings::url},
    {"CardDav.User", &CardDavSettings::user},
    {"CardDav.Password", &CardDavSettings::password, true},
    {"CardDav.AddressBook", &CardDavSettings::addressBook},
};

// What `settings set` has been told so far.
struct Told {
    // Starts as what the file holds and is then changed word by word, so settings the user did not
    // name are written back with their old values.
    StoredMailValues stored;
    CardDavSettings dav;
    QStringList davProblems;
    // mailSet and davSet record which half was touched: an untouched half is neither checked for
    // lost passwords nor written.
    bool mailSet = false;
    bool davSet = false;
    bool davPasswordSet = false;
};

// Compares without regard to case, so "carddav.url" finds CardDav.Url. The result points into the
// table, or is null for an unknown name.
const DavAssignment* davKeyNamed(const QString& name)
{
    const auto key = std::find_if(std::begin(DavAssignments), std::end(DavAssignments), [&](const auto& a) {
        return name.compare(QLatin1String(a.name), Qt::CaseInsensitive) == 0;
    });
    return key == std::end(DavAssignments) ? nullptr : key;
}

const Assignment* mailKeyNamed(const QString& name)
{
    const auto it = std::find_if(assignments().begin(), assignments().end(), [&](const Assignment& a) {
        return name.compare(QLatin1String(a.name), Qt::CaseInsensitive) == 0;
    });
    return it == assignments().end() ? nullptr : &*it;
}

// One KEY=VALUE of a known key; false (said on `err`) when the value is not one line.
bool assignDav(Told& told, const DavAssignment& key, const QString& text, QTextStream& err)
{
    // "-" is special for secret keys alone; CardDav.User=- stores a hyphen. The secret arrives as
    // GBK bytes and is converted back, since this half holds Unicode text.
    const QString value = (key.secret && text == QLatin1String("-")) ? Gbk::toUnicode(readSecretLine()) : text;
    // A line break inside a value would continue on a new line of the ini file and could be read
    // there as another key or section.
    if (value.contains(u'\r') || value.contains(u'\n')) {
        err << "velmora settings: " << key.name << " must be one line" << Qt::endl;
        return false;
    }
    told.dav.*(key.field) = value;
    told.davSet = true;
    // Stays true once a password was given, whatever keys follow it.
    told.davPasswordSet = told.davPasswordSet || key.secret;
    return true;
}

bool assignMail(Told& told, const Assignment& key, const QString& text, QTextStream& err)
{
    const QByteArray value = (key.secret && text == QLatin1String("-")) ? readSecretLine() : Gbk::fromUnicode(text);
    // Searching the GBK bytes is sound: the second byte of a two-byte character is 0x40 or higher,
    // so it cannot look like '\r' or '\n'.
    if (value.contains('\r') || value.contains('\n')) {
        err << "velmora settings: " << key.name << " must be one line" << Qt::endl;
        return false;
    }
    key.apply(told.stored, value);
    told.mailSet = true;
    return true;
}

// A password that could not be opened would be written back empty; the user must give it anew.
bool passwordLost(const Told& told, QTextStream& err)
{
    const StoredMailValues& stored = told.stored;
    // The mail values are written as a whole, so a lost password matters even when another key was
    // set: Pop3.ServerPort=995 is refused while the IMAP password is lost. Setting CardDav keys
    // alone is not held up by this, as the mail half is then not written.
    if (told.mailSet && (stored.popPasswordLost || stored.smtpPasswordLost || stored.imapPasswordLost)) {
        for (const QString& problem : stored.problems)
            err << problem << Qt::endl;
        // Names one key per run, in the order POP3, SMTP, IMAP. With the first two lost, setting
        // the POP3 password alone leads to a second refusal naming Smtp.ServerPassword.
        const char* key = stored.popPasswordLost    ? "Pop3.ServerPassword"
                          : stored.smtpPasswordLost ? "Smtp.ServerPassword"
                                                    : "Imap.ServerPassword";
        err << "velmora settings: set " << key << " as well; nothing was written" << Qt::endl;
        return true;
    }
    // There is no flag for a lost address book password, so any problem reported while loading
    // that section counts as one until a password is given.
    if (told.davSet && !told.davPasswordSet && !told.davProblems.isEmpty()) {
        for (const QString& problem : told.davProblems)
            err << problem << Qt::endl;
        err << "velmora settings: set CardDav.Password as well; nothing was written" << Qt::endl;
        return true;
    }
    return false;
}

class ShowSettings : public Command {
public:
    explicit ShowSettings(const SettingsStreams& streams)
        : Command(QStringLiteral("settings show"), {},
                  QStringLiteral("Prints the settings of Mail.ini, passwords masked.\n")),
          m_streams(streams)
    {
    }

protected:
    int execute(const QCommandLineParser&) override { return show(*m_streams.out, *m_streams.err); }

private:
    // A reference and not a copy: the group may replace its streams after this command was built,
    // and the command must write to the new ones. The group's member has to outlive it.
    const SettingsStreams& m_streams;
};

class SetSettings : public Command {
public:
    explicit SetSettings(const SettingsStreams& streams)
        : Command(QStringLiteral("settings set"), {}, KeysText), m_streams(streams)
    {
        argument(QStringLiteral("SECTION.KEY=VALUE"), {}, Need::Required, true);
    }

protected:
    // Words are applied from left to right, so a key given twice keeps its last value. An unknown
    // key or a value of several lines returns at once, before the writing step.
    int execute(const QCommandLineParser& parser) override
    {
        QTextStream& err = *m_streams.err;
        const QString path = MailIniPath();
        Told told{ReadStoredMailValues(path), {}, {}};
        told.dav = LoadCardDavSettings(path, &told.davProblems);
        for (const QString& word : parser.positionalArguments()) {
            // Splits at the first '=', so the value may contain more of them:
            // Pop3.ServerPassword=a=b sets "a=b". A word without '=' gives -1, for which left()
            // returns the whole word, and the error message then quotes it entire.
            const qsizetype eq = word.indexOf(QLatin1Char('='));
            const QString name = word.left(eq);
            // With no '=' both lookups are skipped, so a bare key name is refused as unknown and
            // never sets an empty value; "Imap.Folder=" does set one.
            const DavAssignment* davKey = eq < 0 ? nullptr : davKeyNamed(name);
            const Assignment* mailKey = eq < 0 ? nullptr : mailKeyNamed(name);
            if (davKey == nullptr && mailKey == nullptr)
                return usageError(QStringLiteral("unknown setting \"%1\"").arg(name));
            const bool told1 = davKey != nullptr ? assignDav(told, *davKey, word.mid(eq + 1), err)
                                                 : assignMail(told, *mailKey, word.mid(eq + 1), err);
            if (!told1)
                return ExitUsage;
        }
        // Has to wait until all words are applied, because a later word may supply the password
        // that is missing.
        if (passwordLost(told, err))
            return ExitFailure;
        if (told.mailSet) {
            MailSettings written;
            SaveMailSettings(path, told.stored.values, written);
        }
        if (told.davSet)
            SaveCardDavSettings(path, told.dav);
        *m_streams.out << "written: " << path << Qt::endl;
        return ExitOk;
    }

private:
    const SettingsStreams& m_streams;
};

class SettingsCommand : public CommandGroup {
public:
    SettingsCommand()
        : CommandGroup(
              QStringLiteral("settings"), QStringLiteral("the mail settings in Mail.ini"),
              QStringLiteral("The mail and address book settings: Mail.ini in the folder the programs write to (the\n"
                             "program folder, the user's data folder when installed, VELMORA_HOME when set).\n"))
    {
        add(std::make_unique<ShowSettings>(m_streams));
        add(std::make_unique<SetSettings>(m_streams));
        // Inside the constructor this virtual call reaches the override below, which hands the
        // same streams to the base class as well.
        setStreams(&m_stdout, &m_stderr);
    }

    void setStreams(QTextStream* out, QTextStream* err) override
    {
        // Assigned in place, because both subcommands refer to this very object. The streams are
        // not owned and must stay alive as long as commands may write to them.
        m_streams = {out, err};
        CommandGroup::setStreams(out, err);
    }

    int run(const QStringList& args) override
    {
        // Stands around both subcommands, so a refused security word or a failed load or save ends
        // as a message on the current error stream, not as an exception in the caller.
        try {
            return CommandGroup::run(args);
        } catch (const VelmoraError& e) {
            *m_streams.err << "velmora settings: " << e.text() << Qt::endl;
            return ExitFailure;
        }
    }

private:
    QTextStream m_stdout{stdout};
    QTextStream m_stderr{stderr};
    SettingsStreams m_streams{&m_stdout, &m_stderr};
};

} // namespace

std::unique_ptr<Command> MakeSettingsCommand()
{
    return std::make_unique<SettingsCommand>();
}

int RunSettingsCommand(const QStringList& args, QTextStream& out, QTextStream& err)
{
    // The command lives for this call alone, so it keeps no pointer to the caller's streams
    // afterwards. They are set before run(), which sends the output and errors of both subcommands
    // to them.
    SettingsCommand command;
    command.setStreams(&out, &err);
    return command.run(args);
}
