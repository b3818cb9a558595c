#include "cardmail/rfc2047.h"

#include "cardrecord/gbk.h"

#include <QByteArrayList>
#include <QStringDecoder>
#include <QStringEncoder>

#include <QList>
#include <QPair>

#include <algorithm>
#include <vector>

namespace {

const QByteArray kSuffix = "?=";
// RFC 2047 §2 allows 75 characters a word; a word must also fit on the "Subject: " line itself
// within 78 (RFC 5322 §2.1.1), or a folded first word unfolds with a blank in front of the
// subject. "Subject: =?GB18030?B?" and "?=" leave 55 of 78 for Base64: 13 groups of four
// characters, holding 39 bytes.
constexpr qsizetype kMaxBytesPerWord = 39;

// The label a run of bytes needs, and the bytes under it: "GB2312" when every character is in
// GB2312 (what receivers of card messages have always read), "GBK" when a character needs GBK,
// else "GB18030". Code page 936's euro sign (the single byte 0x80) is no character of GBK as
// standard readers know it: a run holding it goes as GB18030, whose bytes for every other GBK
// character are the same, and reads back as the same text.
QPair<QByteArray, QByteArray> labelled(const QByteArray& bytes)
{
    const QString text = Gbk::toUnicode(bytes);
    for (const char* label : {"GB2312", "GBK"}) {
        QStringEncoder encoder(label, QStringConverter::Flag::Stateless);
        const QByteArray encoded = encoder.encode(text);
        if (!encoder.hasError() && encoded == bytes && !bytes.contains('\x80'))
            return {label, bytes};
    }
    QStringEncoder encoder("GB18030", QStringConverter::Flag::Stateless);
    const QByteArray wide = encoder.encode(text);
    return {"GB18030", encoder.hasError() ? bytes : wide};
}

// Offsets at which a character starts, plus the end.
QList<qsizetype> characterBoundaries(const QByteArray& bytes)
{
    QList<qsizetype> boundaries;
    for (qsizetype i = 0; i < bytes.size(); i += Gbk::CharacterLength(bytes, i))
        boundaries.append(i);
    boundaries.append(bytes.size());
    return boundaries;
}

// Length of the next word's bytes from start, never cutting a character: the longest piece of at
// most 45 bytes that ends on a character boundary, with a multiple of three bytes where one
// exists (no "=" padding in a middle word, for readers that join the words' Base64 before
// decoding, as GMime does).
qsizetype nextPiece(const QList<qsizetype>& boundaries, qsizetype start, qsizetype total)
{
    if (total - start <= kMaxBytesPerWord)
        return total - start;
    for (qsizetype length = kMaxBytesPerWord; length > 0; length -= 3) {
        if (boundaries.contains(start + length))
            return length;
    }
    qsizetype longest = 0;
    for (const qsizetype boundary : boundaries)
        if (boundary > start && boundary - start <= kMaxBytesPerWord)
            longest = boundary - start;
    return longest > 0 ? longest : kMaxBytesPerWord;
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
    const auto [label, bytes] = labelled(gbk);
    const QByteArray prefix = "=?" + label + "?B?";
    const QList<qsizetype> boundaries = characterBoundaries(bytes);
    QByteArrayList words;
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype length = nextPiece(boundaries, start, bytes.size());
        words.append(prefix + bytes.mid(start, length).toBase64() + kSuffix);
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

namespace {

struct Piece {
    bool encoded = false;
    QByteArray charset; // upper case, without an RFC 2231 language
    QByteArray bytes;   // decoded bytes of an encoded word, or the text as it stands
    QByteArray raw;     // an encoded word as it was written
};

bool isGbFamily(const QByteArray& charset)
{
    return Gbk::IsGbLabel(charset);
}

QByteArray decoderName(const QByteArray& charset)
{
    return isGbFamily(charset) ? QByteArrayLiteral("GB18030") : charset;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// RFC 2047 §4.2: "_" for a blank, "=XX" for a byte.
QByteArray decodeQ(QByteArrayView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            out += ' ';
        } else if (c == '=' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// An encoded word at pos (RFC 2047 §2: "=?" charset "?" encoding "?" text "?="); its length, or
// 0 when none starts there.
qsizetype parseEncodedWord(const QByteArray& text, qsizetype pos, Piece& piece)
{
    if (!text.mid(pos).startsWith("=?"))
        return 0;
    const qsizetype q1 = text.indexOf('?', pos + 2);
    if (q1 < 0 || q1 == pos + 2 || q1 + 2 >= text.size() || text[q1 + 2] != '?')
        return 0;
    const char encoding = char(text[q1 + 1] | 0x20);
    if (encoding != 'b' && encoding != 'q')
        return 0;
    const qsizetype end = text.indexOf("?=", q1 + 3);
    if (end < 0)
        return 0;
    const QByteArrayView payload = QByteArrayView(text).sliced(q1 + 3, end - q1 - 3);
    if (payload.contains(' ') || payload.contains('\t'))
        return 0;
    QByteArray charset = text.mid(pos + 2, q1 - pos - 2).toUpper();
    if (const qsizetype star = charset.indexOf('*'); star >= 0)
        charset.truncate(star);
    piece.encoded = true;
    piece.charset = charset;
    piece.bytes = encoding == 'b' ? QByteArray::fromBase64(payload.toByteArray()) : decodeQ(payload);
    piece.raw = text.mid(pos, end + 2 - pos);
    return end + 2 - pos;
}

bool isBlank(const QByteArray& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == ' ' || c == '\t'; });
}

QString decodeUnencoded(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    QStringDecoder gb("GB18030");
    return gb.decode(bytes);
}

} // namespace

namespace Rfc2047 {

QByteArray unfold(const QByteArray& value)
{
    QByteArray out = value;
    out.replace("\r\n", "").replace('\n', "").replace('\r', "");
    return out.trimmed();
}

QString decodeText(const QByteArray& text)
{
    // The text in pieces: encoded words and the text between them.
    std::vector<Piece> pieces;
    qsizetype plainStart = 0;
    for (qsizetype pos = 0; pos < text.size();) {
        Piece word;
        const qsizetype length = text[pos] == '=' ? parseEncodedWord(text, pos, word) : 0;
        if (length == 0) {
            ++pos;
            continue;
        }
        if (pos > plainStart)
            pieces.push_back({false, {}, text.mid(plainStart, pos - plainStart), {}});
        pieces.push_back(std::move(word));
        pos += length;
        plainStart = pos;
    }
    if (plainStart < text.size())
        pieces.push_back({false, {}, text.mid(plainStart), {}});

    QString out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const Piece& piece = pieces[i];
        // RFC 2047 §6.2: white space between two encoded words is not shown.
        if (!piece.encoded) {
            const bool between = i > 0 && i + 1 < pieces.size() && pieces[i - 1].encoded && pieces[i + 1].encoded;
            if (!(between && isBlank(piece.bytes)))
                out += decodeUnencoded(piece.bytes);
            continue;
        }
        const bool gb = isGbFamily(piece.charset);
        QStringDecoder decoder(decoderName(piece.charset).constData());
        if (!gb && !decoder.isValid()) {
            out += QString::fromLatin1(piece.raw); // a charset nobody knows: the word as written
            continue;
        }
        // The bytes of this word and of the encoded words of the same charset right after it.
        QByteArray bytes = piece.bytes;
        size_t next = i + 1;
        while (true) {
            size_t word = next;
            if (word < pieces.size() && !pieces[word].encoded && isBlank(pieces[word].bytes))
                ++word;
            if (word >= pieces.size() || !pieces[word].encoded ||
                decoderName(pieces[word].charset) != decoderName(piece.charset))
                break;
            bytes += pieces[word].bytes;
            next = word + 1;
        }
        // The card's own codec for the GB family: it reads GBK's euro sign (0x80) too.
        out += gb ? Gbk::toUnicode(bytes) : QString(decoder.decode(bytes));
        i = next - 1;
    }
    return out;
}

} // namespace Rfc2047
