#include "smtpreply.h"

#include "gbk.h"

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

QString SmtpReply::text() const
{
    return Gbk::toUnicode(lines.join('\r'));
}

SmtpParse takeSmtpReply(QByteArray& buffer, SmtpReply& reply)
{
    SmtpReply parsed;
    qsizetype pos = 0;
    while (true) {
        const qsizetype end = buffer.indexOf('\n', pos);
        if (end < 0)
            return SmtpParse::Incomplete;
        QByteArray line = buffer.mid(pos, end - pos);
        if (line.endsWith('\r'))
            line.chop(1);
        pos = end + 1;

        if (line.size() < 3 || !isDigit(line[0]) || !isDigit(line[1]) || !isDigit(line[2]))
            return SmtpParse::Malformed;
        const int code = line.left(3).toInt();
        if (parsed.code != 0 && code != parsed.code)
            return SmtpParse::Malformed;
        parsed.code = code;

        const char separator = line.size() > 3 ? line[3] : ' ';
        if (separator != ' ' && separator != '-')
            return SmtpParse::Malformed;
        parsed.lines.append(line.mid(4));
        if (separator == ' ') {
            buffer.remove(0, pos);
            reply = parsed;
            return SmtpParse::Complete;
        }
    }
}

QByteArrayList smtpAuthMechanisms(const SmtpReply& ehloReply)
{
    QByteArrayList mechanisms;
    for (qsizetype i = 1; i < ehloReply.lines.size(); ++i) {
        const QByteArray line = ehloReply.lines[i].toUpper();
        // "AUTH=LOGIN" is the form that servers sent before RFC 4954 settled on "AUTH LOGIN".
        if (!line.startsWith("AUTH ") && !line.startsWith("AUTH="))
            continue;
        const QByteArrayList words = line.mid(5).simplified().split(' ');
        for (const QByteArray& word : words) {
            if (!word.isEmpty() && !mechanisms.contains(word))
                mechanisms.append(word);
        }
    }
    return mechanisms;
}

QByteArray dotStuffed(const QByteArray& line)
{
    return line.startsWith('.') ? '.' + line : line;
}
