/*
 * Cuts card text into lines in one pass over the bytes and joins lines again with CR LF, so text
 * with mixed endings comes out uniform after a round trip.
 */
#include "cardrecord/textlines.h"

QByteArrayList SplitLines(const QByteArray& text)
{
    QByteArrayList lines;
    // A zero byte ends the text: what follows it is not card text.
    const qsizetype nul = text.indexOf('\0');
    const qsizetype end = nul < 0 ? text.size() : nul;
    const char* data = text.constData();
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < end) {
        const char c = data[i];
        if (c == '\r' || c == '\n') {
            lines.append(text.mid(start, i - start));
            // A CR LF pair is stepped over as one ending: "a\r\n\nb" gives "a", an empty line and
            // "b".
            i += (c == '\r' && i + 1 < end && data[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < end)
        lines.append(text.mid(start, end - start));
    return lines;
}

QByteArray JoinLines(const QByteArrayList& lines)
{
    qsizetype size = 0;
    for (const QByteArray& line : lines)
        size += line.size() + 2;
    QByteArray text;
    text.reserve(size);
    for (const QByteArray& line : lines) {
        text.append(line);
        text.append("\r\n", 2);
    }
    return text;
}
