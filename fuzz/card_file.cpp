// Card file form decoding: Base64 lines to card text.
#include "cardfile/cardform.h"
#include "cardrecord/error.h"
#include "cardrecord/textlines.h"
#include "cardrecord/vcard.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        CardOfCardFile(SplitLines(bytes));
    } catch (const VelmoraError&) {
    }
    return 0;
}
