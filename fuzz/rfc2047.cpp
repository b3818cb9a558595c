// RFC 2047: the decoder on any header text; the encoder's words each within 75 characters,
// decoding on their own, and the whole reading back as the text.
#include "cardmail/rfc2047.h"
#include "cardrecord/gbk.h"

#include <QByteArrayList>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    Rfc2047::decodeText(bytes);
    // Text the card can hold, with no control bytes (which never reach a header).
    const QString text = Gbk::toUnicode(bytes);
    const QByteArray card = Gbk::fromUnicode(text);
    if (Gbk::toUnicode(card) != text)
        return 0;
    for (const char c : card)
        if (quint8(c) < 0x20 || c == 0x7f)
            return 0;
    const QByteArray encoded = Rfc2047::encodeText(card);
    for (const QByteArray& word : encoded.split(' ')) {
        if (word.startsWith("=?") && word.size() > 75) {
            std::fprintf(stderr, "an encoded word longer than 75 characters\n");
            std::abort();
        }
    }
    if (Gbk::fromUnicode(Rfc2047::decodeText(encoded)) != card) {
        std::fprintf(stderr, "the encoded text does not read back\n");
        std::abort();
    }
    return 0;
}
