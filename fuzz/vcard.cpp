// Standard vCards: the reader on any bytes; every card it reads, written and read again, is the
// same card.
#include "cardrecord/error.h"
#include "cardrecord/vcardexchange.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QList<TmsVCard> cards;
    try {
        cards = VCard::Read(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    } catch (const VelmoraError&) {
        return 0;
    }
    for (const TmsVCard& card : cards) {
        const QByteArray written = VCard::Write(card);
        const QByteArray again = VCard::Write(VCard::Read(written).first());
        if (again != written) {
            std::fprintf(stderr, "a card does not read back from its vCard:\n%s--- read back as:\n%s",
                         written.constData(), again.constData());
            std::abort();
        }
    }
    return 0;
}
