// The direct single-part reader and GMime must keep the same items of every message the direct
// reader takes.
#include "cardmail/retrievedmessage.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<RetrievedMessage> direct = ParseSinglePartMessage(bytes);
    if (!direct)
        return 0;
    const RetrievedMessage general = ParseMimeMessage(bytes);
    if (direct->subject != general.subject || direct->from != general.from || direct->date != general.date ||
        direct->messageId != general.messageId || direct->text != general.text || direct->vcards != general.vcards) {
        std::fprintf(stderr, "the direct reader and GMime disagree\n");
        std::abort();
    }
    return 0;
}
