#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

// The POP3, SMTP and IMAP host fields of the settings page.
struct MailServers {
    QByteArray pop;
    QByteArray smtp;
    QByteArray imap;
};

// Fills the host fields for the domain of `email` from the lines of popsmtp.cfg, each
// "domain<p>pop-host<s>smtp-host", or "domain<i>imap-host<p>pop-host<s>smtp-host": the IMAP host
// stands before "<p>", where a reader that knows only POP3 and SMTP never looks, so such a reader
// takes the extended file exactly as before. Without "<i>" the IMAP host is "imap." + domain. A line matches when it
// begins with the domain (exact bytes); a line that does not match sets "pop."/"smtp."/"imap." + domain and the walk
// goes on, so the fallback stands only when no line matches. An address without "@" or an empty table changes nothing.
MailServers LookupMailServers(const QByteArray& email, const QByteArrayList& table, MailServers current);

// The shipped popsmtp.cfg: the one in the program directory, else the installed one.
QString ServerTablePath();
// The table's lines; throws "Cannot open file ..." when it cannot be read.
QByteArrayList ReadServerTable(const QString& path);
