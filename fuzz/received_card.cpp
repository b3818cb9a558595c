// The tolerant reader of received card bodies.
#include "cardbox/cardlist.h"
#include "cardmail/messagecards.h"
#include "cardrecord/textlines.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    MessageCards::CardFileOfBody(SplitLines(bytes));
    return 0;
}
