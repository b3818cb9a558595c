/*
 * Assembles SMTP replies from a receive buffer that grows between calls. take cuts it into lines,
 * and addLine gathers lines of one code until a blank instead of "-" follows the code. Offsets and
 * the partial reply survive an Incomplete result, so scanned bytes are not searched again; until
 * another result comes, the caller may only append to the same buffer.
 */
#include "mail/smtpreply.h"

#include "cardrecord/gbk.h"

#include <utility>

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

void SmtpReplyReader::reset()
{
    m_lineStart = 0;
    m_searchFrom = 0;
    m_partial = SmtpReply();
    m_partialBytes = 0;
}

SmtpParse SmtpReplyReader::addLine(const QByteArray& line, SmtpReply& reply)
{
    // "250-SIZE" gives code 250, separator "-" and text "SIZE". A bare "250" counts as having a
    // blank separator and so ends the reply.
    const int code =
        line.size() >= 3 && isDigit(line[0]) && isDigit(line[1]) && isDigit(line[2]) ? line.left(3).toInt() : -1;
    const char separator = line.size() > 3 ? line[3] : ' ';
    // All lines of a reply must share one code: "250-a" followed by "550 b" is malformed.
    if (code < 0 || (m_partial.code != 0 && code != m_partial.code) || (separator != ' ' && separator != '-')) {
        m_partial = SmtpReply();
        m_partialBytes = 0;
        return SmtpParse::Malformed;
    }
    m_partial.code = code;
    m_partial.lines.append(line.mid(4));
    // The two extra bytes stand for the CRLF cut off before.
    m_partialBytes += line.size() + 2;
    if (separator == ' ') {
        reply = std::exchange(m_partial, SmtpReply());
        m_partialBytes = 0;
        return SmtpParse::Complete;
    }
    // A continuing line that reaches MaxReplyLines already fails, since at least one more would
    // have to follow.
    if (m_partial.lines.size() >= MaxReplyLines || m_partialBytes > MaxReplyBytes) {
        m_partial = SmtpReply();
        m_partialBytes = 0;
        return SmtpParse::TooLong;
    }
    return SmtpParse::Incomplete;
}

SmtpParse SmtpReplyReader::take(QByteArray& buffer, SmtpReply& reply)
{
    while (true) {
        const qsizetype end = buffer.indexOf('\n', m_searchFrom);
        m_scanned += (end < 0 ? buffer.size() : end + 1) - m_searchFrom;
        if (end < 0) {
            m_searchFrom = buffer.size();
            if (buffer.size() > MaxReplyBytes) {
                reset();
                return SmtpParse::TooLong;
            }
            return SmtpParse::Incomplete;
        }
        QByteArray line = buffer.mid(m_lineStart, end - m_lineStart);
        if (line.endsWith('\r'))
            line.chop(1);
        m_lineStart = m_searchFrom = end + 1;
        const SmtpParse result = addLine(line, reply);
        if (result == SmtpParse::Incomplete)
            continue;
        // Only a complete reply is taken out of the buffer; bytes after it stay for the next call.
        // The offsets counted from the old start, hence the reset below.
        if (result == SmtpParse::Complete)
            buffer.remove(0, m_lineStart);
        reset();
        return result;
    }
}

SmtpParse takeSmtpReply(QByteArray& buffer, SmtpReply& reply)
{
    SmtpReplyReader reader;
    return reader.take(buffer, reply);
}

QByteArrayList smtpAuthMechanisms(const SmtpReply& ehloReply)
{
    QByteArrayList mechanisms;
    for (qsizetype i = 1; i < ehloReply.lines.size(); ++i) {
        const QByteArray line = ehloReply.lines[i].toUpper();
        // "AUTH=LOGIN" is the form that servers sent before RFC 4954 settled on "AUTH LOGIN".
        if (!line.startsWith("AUTH ") && !line.startsWith("AUTH="))
            continue;
        // Both prefixes are five characters long, so "AUTH=LOGIN PLAIN" yields LOGIN and PLAIN.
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
    // A lone "." would end the message data, so "." is sent as "..".
    return line.startsWith('.') ? '.' + line : line;
}
