#include "cardfile/cardform.h"

#include "cardfile/base64.h"
#include "cardfile/linefile.h"
#include "cardrecord/error.h"
#include "cardrecord/textlines.h"
#include "cardrecord/vcard.h"

#include <QBuffer>
#include <QFileInfo>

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

TmsVCard ReadCardFile(const QString& path)
{
    const QByteArrayList lines = ReadLinesFromFile(path);
    RequireCardFileLines(lines, path);
    return CardOfCardFile(lines);
}

TmsVCard CardOfCardFile(const QByteArrayList& cardFileLines)
{
    QByteArray text = JoinLines(DecodeCardLines(cardFileLines));
    QBuffer buffer(&text);
    buffer.open(QIODevice::ReadOnly);
    TmsVCard card;
    card.LoadFromStream(buffer);
    return card;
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
