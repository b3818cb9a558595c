#include "cardfile/cardform.h"

#include "cardfile/base64.h"
#include "cardfile/linefile.h"
#include "cardrecord/error.h"
#include "cardrecord/textlines.h"
#include "cardrecord/vcard.h"

#include <QBuffer>
#include <QFileInfo>
#include <algorithm>

namespace {

// Line 1 (the card marker) stays as it is; every further line goes through the coder.
template <class Coder> QByteArrayList TransformAfterFirst(const QByteArrayList& lines, Coder coder)
{
    QByteArrayList out;
    out.reserve(lines.size());
    for (qsizetype k = 0; k < lines.size(); ++k)
        out.append(k == 0 ? lines.at(k) : coder(lines.at(k)));
    return out;
}

// RFC 4648 §4 in the card file's form: groups of four from the alphabet, "=" only as the padding
// of the last group.
bool IsBase64Line(const QByteArray& line)
{
    if (line.size() % 4 != 0)
        return false;
    const auto inAlphabet = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    };
    // One or two "=" end the line; a third, or one inside, is no Base64.
    qsizetype end = line.size();
    for (int padding = 0; padding < 2 && end > 0 && line[end - 1] == '='; ++padding)
        --end;
    return std::all_of(line.cbegin(), line.cbegin() + end, inAlphabet);
}

TmsVCard CardOfText(QByteArray text)
{
    QBuffer buffer(&text);
    buffer.open(QIODevice::ReadOnly);
    TmsVCard card;
    card.LoadFromStream(buffer);
    return card;
}

} // namespace

QByteArrayList EncodeCardLines(const QByteArrayList& lines)
{
    return TransformAfterFirst(lines, Base64::Encode);
}

QByteArrayList DecodeCardLines(const QByteArrayList& lines)
{
    return TransformAfterFirst(lines, Base64::Decode);
}

QString NotACardFileText(const QString& path)
{
    return QStringLiteral("“%1”不是名片文件（第一行不是名片标记），未能打开。").arg(QFileInfo(path).absoluteFilePath());
}

void RequireCardFileLines(const QByteArrayList& cardFileLines, const QString& path)
{
    if (!cardFileLines.isEmpty() && cardFileLines.first().trimmed() != CardMarker)
        throw VelmoraError(NotACardFileText(path));
}

QString DamagedCardFileText(const QString& path, qsizetype line)
{
    return QStringLiteral("“%1”已损坏：第 %2 行不是有效的编码（Base64），文件未能打开。")
        .arg(QFileInfo(path).absoluteFilePath())
        .arg(line);
}

QByteArrayList DecodeCardFileLines(const QByteArrayList& cardFileLines, const QString& path)
{
    for (qsizetype k = 1; k < cardFileLines.size(); ++k)
        if (!IsBase64Line(cardFileLines.at(k)))
            throw VelmoraError(DamagedCardFileText(path, k + 1));
    return DecodeCardLines(cardFileLines);
}

TmsVCard ReadCardFile(const QString& path)
{
    const QByteArrayList lines = ReadLinesFromFile(path);
    RequireCardFileLines(lines, path);
    return CardOfText(JoinLines(DecodeCardFileLines(lines, path)));
}

TmsVCard CardOfCardFile(const QByteArrayList& cardFileLines)
{
    return CardOfText(JoinLines(DecodeCardLines(cardFileLines)));
}

QByteArrayList CardFileLines(const TmsVCard& card)
{
    QByteArrayList lines;
    card.SaveToStrings(lines);
    // The same bytes as writing the card text and reading it back as lines: a value holding a line
    // break splits there.
    return EncodeCardLines(SplitLines(JoinLines(lines)));
}

void SaveCardFile(const TmsVCard& card, const QString& path)
{
    WriteLinesToFile(path, CardFileLines(card));
}

void CardTextToCardFile(const QString& path)
{
    WriteLinesToFile(path, EncodeCardLines(ReadLinesFromFile(path)));
}

void CardFileToCardText(const QString& source, const QString& target)
{
    // An empty source gives an empty target, so that no earlier card text is read in its place.
    // Decoding finishes before the target is opened: a damaged source leaves the target alone.
    WriteLinesToFile(target, DecodeCardLines(ReadLinesFromFile(source)));
}
