/*
 * Turns the mail settings into what the POP3, SMTP and IMAP clients take, and creates and sets up
 * the mailbox client for a protocol. SetAccount() picks the matching conversion by the client's
 * real class, and every conversion passes its port through checkedPort().
 */
#include "mail/mailservers.h"
#include "mail/mailtexts.h"

#include "cardfile/paths.h"
#include "cardrecord/error.h"
#include "cardrecord/gbk.h"

namespace {

// The check must come before the cast, which would wrap silently: 65646 would become port 110. 0
// passes.
quint16 checkedPort(qint32 port, const char* protocol)
{
    if (port < 0 || port > 65535)
        throw VelmoraError(MailText::invalidPort(protocol, port));
    return quint16(port);
}

} // namespace

Pop3Client::Settings Pop3ServerOf(const MailSettings& settings)
{
    return {Gbk::toUnicode(settings.PopServerName), checkedPort(settings.PopServerPort, "POP3"), settings.PopServerUser,
            settings.PopServerPassword, settings.PopSecurity};
}

SmtpServer SmtpServerOf(const MailSettings& settings)
{
    return {Gbk::toUnicode(settings.SmtpServerName),
            checkedPort(settings.SmtpServerPort, "SMTP"),
            settings.SmtpServerUser,
            settings.SmtpServerPassword,
            settings.SmtpAuthentication,
            settings.SmtpSecurity};
}

ImapClient::Settings ImapServerOf(const MailSettings& settings)
{
    // SaveMailSettings() keeps the folder as the page gives it, so it may be empty here; the
    // default then takes its place.
    return {Gbk::toUnicode(settings.ImapServerName),
            checkedPort(settings.ImapServerPort, "IMAP"),
            settings.ImapServerUser,
            settings.ImapServerPassword,
            settings.ImapSecurity,
            settings.ImapFolder.isEmpty() ? MailDefaults::ImapFolder : settings.ImapFolder};
}

QString ImapStateFolder()
{
    // Joined without a separator, so WritableDirectory() has to end with one.
    return WritableDirectory() + QStringLiteral("imap");
}

ReceiveProtocol ReceiveProtocolOf(const MailSettings& settings)
{
    return settings.ReceiveImap ? ReceiveProtocol::Imap : ReceiveProtocol::Pop3;
}

MailboxClient* MakeMailboxClient(ReceiveProtocol protocol, QObject* parent)
{
    if (protocol == ReceiveProtocol::Imap)
        return new ImapClient(parent);
    return new Pop3Client(parent);
}

void SetAccount(MailboxClient& client, const MailSettings& settings)
{
    if (auto* imap = qobject_cast<ImapClient*>(&client)) {
        // ImapServerOf() throws on a bad port before setSettings() is called, so the client then
        // keeps its earlier account.
        imap->setSettings(ImapServerOf(settings));
        imap->setStateFolder(ImapStateFolder());
    } else if (auto* pop3 = qobject_cast<Pop3Client*>(&client)) {
        pop3->setSettings(Pop3ServerOf(settings));
    }
}
