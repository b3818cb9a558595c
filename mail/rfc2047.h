#pragma once

#include <QByteArray>

// RFC 2047 encoded words for GBK header text, B encoding, charset label "GB2312" (what receivers
// of card messages expect). Readers such as GMime join adjacent words of one charset before they
// decode the Base64, so every word but the last carries a multiple of three bytes (no "=" padding
// in the middle) and never half of a double-byte character; no word is longer than 75 characters.
namespace Rfc2047 {

// True when the bytes hold something outside printable ASCII (0x20..0x7E).
bool needsEncoding(const QByteArray& bytes);

// The bytes as a blank-separated row of encoded words.
QByteArray encodeWords(const QByteArray& gbk);

// Unstructured header text (RFC 2047 §5 (1)): words of printable ASCII stay as they are (but for
// one holding "=?", which readers would take for an encoded word), every
// run of words that needs encoding becomes encoded words. The blanks inside such a run are
// encoded with it, since a reader drops the white space between two encoded words.
QByteArray encodeText(const QByteArray& gbk);

} // namespace Rfc2047
