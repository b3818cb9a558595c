#include "mail/rfc2047.h"

#include <QByteArrayList>

namespace {

const QByteArray kPrefix = "=?GB2312?B?";
const QByteArray kSuffix = "?=";
// RFC 2047 §2: an encoded word is at most 75 characters; 62 are left for Base64, that is 15
// groups of four characters holding 45 bytes.
constexpr qsizetype kMaxBytesPerWord = 45;

bool isLeadByte(unsigned char c)
{
    return c >= 0x81 && c <= 0xFE;
}

// Offsets at which a character starts, plus the end: a GBK lead byte and the byte after it form
// one character.
QList<qsizetype> characterBoundaries(const QByteArray& bytes)
{
    QList<qsizetype> boundaries;
    qsizetype i = 0;
    while (i < bytes.size()) {
        boundaries.append(i);
        i += (isLeadByte(static_cast<unsigned char>(bytes[i])) && i + 1 < bytes.size()) ? 2 : 1;
    }
    boundaries.append(bytes.size());
    return boundaries;
}

// Length of the next word's bytes from start: the longest piece of at most 45 bytes that ends on
// a character boundary and holds a multiple of three bytes. Text such as "中文a中b中c中..." offers
// no such cut; then the piece takes 45 bytes and one character goes across two words, which
// readers that join the words (GMime, and so our own receiving side) put together again, where a
// padded word in the middle would cut off the rest of the text for them.
qsizetype nextPiece(const QList<qsizetype>& boundaries, qsizetype start, qsizetype total)
{
    if (total - start <= kMaxBytesPerWord)
        return total - start;
    for (qsizetype length = kMaxBytesPerWord; length > 0; length -= 3) {
        if (boundaries.contains(start + length))
            return length;
    }
    return kMaxBytesPerWord;
}

// A word that may stand as it is: printable ASCII that a reader cannot take for the start of an
// encoded word ("a=?b" would make readers leave every encoded word after it undecoded).
bool isPlainWord(const QByteArray& word)
{
    return !Rfc2047::needsEncoding(word) && !word.contains("=?");
}

} // namespace

namespace Rfc2047 {

bool needsEncoding(const QByteArray& bytes)
{
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7E)
            return true;
    }
    return false;
}

QByteArray encodeWords(const QByteArray& gbk)
{
    const QList<qsizetype> boundaries = characterBoundaries(gbk);
    QByteArrayList words;
    qsizetype start = 0;
    while (start < gbk.size()) {
        const qsizetype length = nextPiece(boundaries, start, gbk.size());
        words.append(kPrefix + gbk.mid(start, length).toBase64() + kSuffix);
        start += length;
    }
    return words.join(' ');
}

QByteArray encodeText(const QByteArray& gbk)
{
    const QByteArrayList words = gbk.split(' ');
    QByteArrayList out;
    qsizetype i = 0;
    while (i < words.size()) {
        if (isPlainWord(words[i])) {
            out.append(words[i]);
            ++i;
            continue;
        }
        // The run goes on over empty words (doubled blanks) when an encoded word follows them.
        qsizetype j = i + 1;
        while (true) {
            qsizetype k = j;
            while (k < words.size() && words[k].isEmpty())
                ++k;
            if (k == words.size() || isPlainWord(words[k]))
                break;
            j = k + 1;
        }
        out.append(encodeWords(words.mid(i, j - i).join(' ')));
        i = j;
    }
    return out.join(' ');
}

} // namespace Rfc2047
