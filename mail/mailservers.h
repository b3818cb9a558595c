#pragma once

#include <memory>

#include "mail/imapclient.h"
#include "mail/mailsettings.h"
#include "mail/pop3client.h"
#include "mail/smtpsession.h"

// The servers of the mail settings as the clients take them: the one place where the settings
// become a host, a port, the credentials and the connection security. A port outside 0..65535
// fails with "Invalid POP3 port %1." or "Invalid SMTP port %1." (IMAP alike) before anything is sent.
Pop3Client::Settings Pop3ServerOf(const MailSettings& settings);
SmtpServer SmtpServerOf(const MailSettings& settings);
ImapClient::Settings ImapServerOf(const MailSettings& settings);
// Where the IMAP client keeps what it found in each folder (the folder beside card/).
QString ImapStateFolder();

// How cards are received: POP3 or IMAP, as [Receive] Protocol says unless a run says otherwise.
enum class ReceiveProtocol { Pop3, Imap };
ReceiveProtocol ReceiveProtocolOf(const MailSettings& settings);
// A mailbox client of that protocol, owned by parent: the one place that knows which class reads
// which protocol (the card collector holds one of each).
MailboxClient* MakeMailboxClient(ReceiveProtocol protocol, QObject* parent);
// Gives a client the account of the settings for its own protocol (and IMAP its state folder).
void SetAccount(MailboxClient& client, const MailSettings& settings);
