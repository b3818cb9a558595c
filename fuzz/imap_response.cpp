// An IMAP response of any bytes: parsed or refused, never read out of bounds; the parts of a
// FETCH answer are looked up as the client does, a BODYSTRUCTURE becomes a plan of parts.
#include "mail/imapresponse.h"
#include "mail/imapstructure.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)Imap::announcedLiteral(bytes);
    if (const std::optional<Imap::Response> response = Imap::parseResponse(bytes)) {
        for (const char* name : {"UID", "BODY[]", "RFC822.SIZE"})
            if (const Imap::Item* item = Imap::fetchAttribute(*response, name))
                (void)item->number();
        if (const Imap::Item* structure = Imap::fetchAttribute(*response, "BODYSTRUCTURE")) {
            const Imap::PartPlan plan = Imap::planFetch(*structure);
            if (!plan.whole)
                (void)Imap::assembleParts("Subject: s\r\n\r\n", plan.boundary, {{"\r\n", "body"}});
        }
        (void)response->codeArgument("UIDVALIDITY");
        (void)response->isData("SEARCH");
    }
    return 0;
}
