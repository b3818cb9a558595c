// Reading a message without the attachments the filter leaves out gives the items of the whole
// message, however the message is cut into pieces of lines.
#include "cardmail/messagefilter.h"
#include "cardmail/retrievedmessage.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    MessageFilter filter;
    QByteArray kept;
    // Pieces of whole lines, as the POP3 reader hands them over: a cut after every third line.
    qsizetype from = 0;
    int lines = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' && ++lines % 3 == 0) {
            filter.feed(QByteArrayView(bytes).sliced(from, i + 1 - from), kept);
            from = i + 1;
        }
    }
    filter.feed(QByteArrayView(bytes).sliced(from), kept);
    const RetrievedMessage whole = ParseRetrievedMessage(bytes);
    const RetrievedMessage shortened = ParseRetrievedMessage(kept);
    if (whole.subject != shortened.subject || whole.from != shortened.from || whole.date != shortened.date ||
        whole.messageId != shortened.messageId || whole.text != shortened.text || whole.vcards != shortened.vcards) {
        std::fprintf(stderr, "the shortened message reads differently\n");
        std::abort();
    }
    return 0;
}
