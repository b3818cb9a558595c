// A CardDAV server's 207 answers: the multistatus reader, and the status lines inside it.
#include "carddav/davxml.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    ParseMultistatus(bytes);
    StatusOfLine(QString::fromUtf8(bytes.left(64)));
    return 0;
}
