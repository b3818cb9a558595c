// An IMAP response of any bytes: parsed or refused, never read out of bounds; the parts of a
// FETCH answer are looked up as the client does.
#include "mail/imapresponse.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)Imap::announcedLiteral(bytes);
    if (const std::optional<Imap::Response> response = Imap::parseResponse(bytes)) {
        for (const char* name : {"UID", "BODY[]", "RFC822.SIZE"})
            if (const Imap::Item* item = Imap::fetchAttribute(*response, name))
                (void)item->number();
        (void)response->codeArgument("UIDVALIDITY");
        (void)response->isData("SEARCH");
    }
    return 0;
}
