#pragma once

#include "mail/mailsettings.h"
#include "mail/pop3client.h"
#include "mail/smtpsession.h"

// The servers of the mail settings as the clients take them: the one place where the settings
// become a host, a port, the credentials and the connection security. A port outside 0..65535
// fails with "Invalid POP3 port %1." or "Invalid SMTP port %1." before anything is sent.
Pop3Client::Settings Pop3ServerOf(const MailSettings& settings);
SmtpServer SmtpServerOf(const MailSettings& settings);
