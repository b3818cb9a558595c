#include "mail/serverlookup.h"

#include "cardfile/linefile.h"
#include "cardfile/paths.h"

namespace {

// `count` bytes from the 1-based position `from`, cut at the end; nothing when count < 1.
QByteArray copyBytes(const QByteArray& text, qsizetype from, qsizetype count)
{
    if (count < 1 || from < 1 || from > text.size())
        return QByteArray();
    return text.mid(from - 1, count);
}

} // namespace

MailServers LookupMailServers(const QByteArray& email, const QByteArrayList& table, MailServers current)
{
    for (const QByteArray& line : table) {
        const qsizetype at = email.indexOf('@');
        if (at < 0)
            continue;
        const QByteArray domain = email.mid(at + 1);
        // A domain that is the beginning of a longer entry matches it too ("mail.c" matches "mail.com").
        if (!line.startsWith(domain)) {
            current.pop = "pop." + domain;
            current.smtp = "smtp." + domain;
            current.imap = "imap." + domain;
            continue;
        }
        // The IMAP host runs from "<i>" to the next marker; "<i>" after "<p>" belongs to the others.
        const qsizetype i = line.indexOf("<i>");
        const qsizetype pAt = line.indexOf("<p>");
        current.imap = "imap." + domain;
        if (i >= 0 && (pAt < 0 || i < pAt)) {
            qsizetype end = line.size();
            for (const char* marker : {"<p>", "<s>"})
                if (const qsizetype at = line.indexOf(marker, i + 3); at >= 0)
                    end = qMin(end, at);
            current.imap = line.mid(i + 3, end - i - 3);
        }
        // 1-based positions of the markers, 0 when absent.
        const qsizetype p = line.indexOf("<p>") + 1;
        const qsizetype s = line.indexOf("<s>") + 1;
        const qsizetype length = line.size();
        if (p > 0)
            current.pop = copyBytes(line, p + 3, s - p - 3);
        if (s > 0)
            current.smtp = copyBytes(line, s + 3, length - p - 3);
        return current;
    }
    return current;
}

QString ServerTablePath()
{
    return ShippedFile(QStringLiteral("popsmtp.cfg"));
}

QByteArrayList ReadServerTable(const QString& path)
{
    return ReadLinesFromFile(path);
}
