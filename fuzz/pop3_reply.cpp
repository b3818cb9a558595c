// POP3 replies: the line buffer (lines and dot-ended data, in pieces), status, numbers, CAPA.
#include "mail/linebuffer.h"
#include "mail/pop3reply.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    LineBuffer buffer;
    QByteArrayList lines;
    // Fed in pieces of a size the input chooses, as reads arrive.
    const qsizetype piece = size > 0 ? 1 + data[0] % 64 : 1;
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        buffer.append(bytes.mid(at, piece));
        QByteArray line;
        while (buffer.takeLine(line)) {
            Pop3::parseStatus(line);
            Pop3::statCount(line);
            Pop3::listSize(line);
            Pop3::uidlOfAnswer(line);
            Pop3::uidlEntry(line);
            Pop3::lastNumber(line);
            QByteArray copy = line;
            Pop3::unstuff(copy);
            lines.append(line);
        }
    }
    Pop3::parseCapabilities(lines);
    LineBuffer multi;
    multi.append(bytes);
    QByteArray out;
    multi.takeMultiLineData(out);
    return 0;
}
