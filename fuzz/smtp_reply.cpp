// SMTP replies, whole and a line per read.
#include "mail/smtpreply.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray whole(reinterpret_cast<const char*>(data), qsizetype(size));
    SmtpReply reply;
    // The loop ends only when takeSmtpReply stops reporting Complete, so each complete reply has
    // to come off whole.
    while (takeSmtpReply(whole, reply) == SmtpParse::Complete) {
        smtpAuthMechanisms(reply);
        reply.text();
    }
    SmtpReplyReader reader;
    // Splitting at '\n' leaves a '\r' at the end of the line.
    for (const QByteArray& line : QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).split('\n'))
        reader.addLine(line, reply);
    return 0;
}
