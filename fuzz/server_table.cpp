// The provider table lookup: the first line is the address, the rest the table.
#include "cardrecord/textlines.h"
#include "mail/serverlookup.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArrayList lines = SplitLines(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    const QByteArray email = lines.isEmpty() ? QByteArray() : lines.takeFirst();
    LookupMailServers(email, lines, {"pop.example.com", "smtp.example.com", "imap.example.com"});
    return 0;
}
