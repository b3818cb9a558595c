// The card text reader on any bytes.
#include "cardrecord/error.h"
#include "cardrecord/vcard.h"

#include <QBuffer>
#include <cstdint>

// Loads the input as card text through an in-memory device; a VelmoraError counts as a proper
// refusal, while other exceptions escape to the fuzzer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    TmsVCard card;
    try {
        card.LoadFromStream(buffer);
    } catch (const VelmoraError&) {
    }
    return 0;
}
