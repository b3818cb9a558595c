#include "cardfile/base64.h"

#include "cardrecord/error.h"

#include <array>

namespace Base64 {

namespace {

// Value of every byte in the RFC 4648 alphabet. Bytes outside it, '=' included, count as zero:
// they are not rejected, and zero keeps the decoder branch-free and the result deterministic.
constexpr std::array<unsigned char, 256> MakeDecodeTable()
{
    std::array<unsigned char, 256> table{};
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (unsigned char i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = i;
    return table;
}

constexpr std::array<unsigned char, 256> DecodeTable = MakeDecodeTable();

} // namespace

QByteArray Encode(const QByteArray& bytes)
{
    // Qt's encoder is RFC 4648 with '=' padding and no line breaks, which is the card file form.
    return bytes.toBase64();
}

QByteArray Decode(const QByteArray& text)
{
    if (text.size() % 4 != 0)
        throw VelmoraError(QStringLiteral("Uneven size in DecodeToStream."));
    // Written straight into place: appending byte by byte costs more than the decoding.
    QByteArray bytes(text.size() / 4 * 3, Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(bytes.data());
    qsizetype n = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(text.constData());
    for (qsizetype i = 0; i < text.size(); i += 4) {
        const unsigned value = unsigned(DecodeTable[in[i]]) << 18 | unsigned(DecodeTable[in[i + 1]]) << 12 |
                               unsigned(DecodeTable[in[i + 2]]) << 6 | unsigned(DecodeTable[in[i + 3]]);
        // Each group stands alone: "=" third gives one byte, "=" fourth two, anything else three.
        out[n++] = (unsigned char)(value >> 16);
        if (in[i + 2] == '=')
            continue;
        out[n++] = (unsigned char)(value >> 8 & 0xFF);
        if (in[i + 3] == '=')
            continue;
        out[n++] = (unsigned char)(value & 0xFF);
    }
    bytes.truncate(n);
    return bytes;
}

} // namespace Base64
