#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "mail/mailsecurity.h"

// Where cards are sent from and collected: the POP3 mailbox, the SMTP server and the user's own
// address. Texts are GBK bytes. One instance lives on the main window for the whole run; the
// settings page alone writes it, sending and receiving read it.
struct MailSettings {
    QByteArray PopServerName;
    qint32 PopServerPort = 110;
    QByteArray PopServerUser;
    QByteArray PopServerPassword; // plain in memory only; Mail.ini holds the protected form
    QByteArray SmtpServerName;
    qint32 SmtpServerPort = 25;
    QByteArray SmtpServerUser;
    QByteArray SmtpServerPassword;
    bool SmtpAuthentication = true;                // the SMTP server needs AUTH LOGIN
    QByteArray PersonalEmail;                      // the sender address of card messages
    MailSecurity PopSecurity = MailSecurity::None; // absent from old Mail.ini files: plain
    MailSecurity SmtpSecurity = MailSecurity::None;
    bool AttachVCard = false; // [Send] AttachVCard: card messages carry a standard vCard as well
    // Receiving over IMAP instead ([Receive] Protocol=imap), with a server of its own ([Imap]).
    bool ReceiveImap = false;
    QByteArray ImapServerName;
    qint32 ImapServerPort = 143;
    QByteArray ImapServerUser;
    QByteArray ImapServerPassword;
    MailSecurity ImapSecurity = MailSecurity::None;
    QByteArray ImapFolder = "INBOX";
};

// Remembers the send page's choice "同时附上标准电子名片（.vcf）" in Mail.ini ([Send] AttachVCard),
// leaving every other line as it stands. Throws "Unable to write to %s. %s".
void SaveAttachVCard(const QString& path, bool attach, MailSettings& settings);

// The values that stand for a key missing from Mail.ini.
namespace MailDefaults {
inline const QByteArray PopServerName = QByteArrayLiteral("pop.example.com");
inline const QByteArray PopServerPort = QByteArrayLiteral("110");
inline const QByteArray SmtpServerName = QByteArrayLiteral("smtp.example.com");
inline const QByteArray SmtpServerPort = QByteArrayLiteral("25");
inline const QByteArray ServerUser = QByteArrayLiteral("your_login");
inline const QByteArray ServerPassword = QByteArrayLiteral("your_password");
inline const QByteArray PersonalEmail = QByteArrayLiteral("you@example.com");
inline const QByteArray ImapServerName = QByteArrayLiteral("imap.example.com");
inline const QByteArray ImapServerPort = QByteArrayLiteral("143");
inline const QByteArray ImapFolder = QByteArrayLiteral("INBOX");
inline constexpr qint32 PopPortWhenNotANumber = 110;
inline constexpr qint32 SmtpPortWhenNotANumber = 25;
inline constexpr qint32 ImapPortWhenNotANumber = 143;
} // namespace MailDefaults

// The settings page's fields as typed (ports as text), shared by the page and the command line.
struct MailPageValues {
    QByteArray popServer;
    QByteArray popPort;
    QByteArray popAccount;
    QByteArray popPassword;
    QByteArray email;
    QByteArray smtpServer;
    QByteArray smtpPort;
    QByteArray smtpAccount;
    QByteArray smtpPassword;
    bool authType = true;
    MailSecurity popSecurity = MailSecurity::None;
    MailSecurity smtpSecurity = MailSecurity::None;
    bool receiveImap = false; // 接收方式: POP3 or IMAP
    QByteArray imapServer = MailDefaults::ImapServerName;
    QByteArray imapPort = MailDefaults::ImapServerPort;
    QByteArray imapAccount = MailDefaults::ServerUser;
    QByteArray imapPassword = MailDefaults::ServerPassword;
    MailSecurity imapSecurity = MailSecurity::None;
    QByteArray imapFolder = MailDefaults::ImapFolder;
};

// "Mail.ini" in the folder where the programs keep what they write (the program directory
// unless the programs are installed).
QString MailIniPath();

// Reads Mail.ini into `settings`, field by field in the file's key order. A missing file or key
// gives the default. A port that is not a whole number (an empty one included) or an old-form
// password of uneven length throws VelmoraError and stops there: the fields read before it keep
// their new values. A Security value other than "none", "ssl" or "starttls" throws as well
// (read last): a connection must never turn plain through a typo. The IMAP keys and the receive
// protocol ("pop3" or "imap"; another word throws) follow; a file without them receives over POP3. A protected password
// that cannot be opened does not stop the load: that password becomes empty and one text per such password is appended
// to `passwordProblems`.
void LoadMailSettings(const QString& path, MailSettings& settings, QStringList* passwordProblems = nullptr);

// Writes the page values to Mail.ini (passwords protected, ports as typed, other sections and
// keys of the file kept) and, once the file is written, to `settings` (a port that is not a
// whole number becomes 110 or 25). The Security keys come last, after the keys older versions
// knew, which ignore them. Throws "Unable to write to %s" and leaves `settings` alone
// when the file cannot be written.
void SaveMailSettings(const QString& path, const MailPageValues& values, MailSettings& settings);

// The page as LoadMailSettings fills it: ports as decimal text, so "0110" shows as "110".
MailPageValues PageValuesFrom(const MailSettings& settings);

// What Mail.ini holds, as the page would hold it typed: ports as stored text, passwords opened.
// For tools that change a few keys and write the rest back unchanged. A password that cannot be
// opened comes back empty and is flagged, so that it is not silently replaced by an empty one.
struct StoredMailValues {
    MailPageValues values;
    bool popPasswordLost = false;
    bool smtpPasswordLost = false;
    bool imapPasswordLost = false;
    QStringList problems;
};
StoredMailValues ReadStoredMailValues(const QString& path);

// Strict whole-number conversion of a port text: optional surrounding blanks and sign, decimal
// digits, within 32 bits. Throws "'%s' is not a valid integer value".
qint32 PortFromText(const QByteArray& text);

// The port field after the user picked a connection security: the usual port of that security
// (POP3 110/995, SMTP 25/587/465) when the field still holds one of its protocol's usual ports,
// else the field as it stands, so that a port the user chose is kept.
// (IMAP 143/993 likewise.)
enum class MailProtocol { Pop3, Smtp, Imap };
QByteArray ProposedPort(MailProtocol protocol, MailSecurity security, const QByteArray& currentPort);
