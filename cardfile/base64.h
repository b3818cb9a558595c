#pragma once

#include <QByteArray>

// The Base64 codec of card files and card messages (RFC 4648 alphabet, "=" padding, no line breaks).
namespace Base64 {
QByteArray Encode(const QByteArray& bytes);
// Fails with "Uneven size in DecodeToStream." when the length is not a multiple of four.
// Characters outside the alphabet are not rejected.
QByteArray Decode(const QByteArray& text);
} // namespace Base64
