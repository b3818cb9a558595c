#pragma once

#include <QByteArray>

// RFC 2047 encoded words for header text in the card's character set, B encoding. The label
// follows the text: "GB2312" when every character is in GB2312 (what receivers of card messages
// have always read), "GBK" or "GB18030" when a character needs it. No word is longer than 75
// characters or cuts a character, so each decodes on its own; every word but the last carries a
// multiple of three bytes where the text allows, for readers (GMime) that join the words' Base64.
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

// RFC 2047 §6: unstructured header text (unfolded) with its encoded words undone. Each word is
// decoded on its own (B or Q), and the bytes of adjacent words of one charset are joined before
// they are converted, so a character split across two words reads whole; GMime joins the Base64
// text instead, which loses everything after a word that ends in "=" padding. The blanks between
// two encoded words go (§6.2). GB2312 and GBK labels are read as GB18030, their superset, which
// is what senders put under them. Bytes outside encoded words are read as UTF-8 when they are
// valid UTF-8, else as GB18030. A word that is not a well-formed encoded word, or that names a
// charset nobody knows, stays as it stands.
QString decodeText(const QByteArray& text);

// RFC 5322 §2.2.3: a folded header value joined again (CR LF before a blank removed), trimmed.
QByteArray unfold(const QByteArray& value);

} // namespace Rfc2047
