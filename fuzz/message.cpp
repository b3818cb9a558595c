// A retrieved message, read by whichever way fits it, and the cards it carries.
#include "cardbox/cardlist.h"
#include "cardmail/messagecards.h"
#include "cardmail/retrievedmessage.h"
#include "cardrecord/error.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const RetrievedMessage message = ParseRetrievedMessage(bytes);
    try {
        MessageCards::CardsOf(message);
    } catch (const VelmoraError&) {
    }
    return 0;
}
