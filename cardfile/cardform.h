#pragma once

#include <QByteArrayList>
#include <QString>

class TmsVCard;

// A card file is card text whose lines after the first are each Base64-encoded; a card message
// body applies the same transform once more.
QByteArrayList EncodeCardLines(const QByteArrayList& lines);
// Fails with the decoder's error on the first line that cannot be decoded; nothing is returned then.
QByteArrayList DecodeCardLines(const QByteArrayList& lines);

// The card a card file holds (its lines), read in memory. Fails as decoding and reading do.
TmsVCard CardOfCardFile(const QByteArrayList& cardFileLines);

// "…不是名片文件…": a file whose first line is not the card marker (a picture, a text, another
// format) is no card file and is never shown as an empty card.
QString NotACardFileText(const QString& path);
// Fails with NotACardFileText() unless the lines are empty or begin with the card marker.
void RequireCardFileLines(const QByteArrayList& cardFileLines, const QString& path);
// "“PATH”已损坏：第 N 行不是有效的编码…", line being the 1-based line of the file.
QString DamagedCardFileText(const QString& path, qsizetype line);
// The card text of a card file's lines, every line after the marker decoded. A file with the
// right marker and a damaged body (a line of uneven length, a byte outside the Base64 alphabet,
// padding before the end) fails with DamagedCardFileText() for its first such line: a damaged
// file is never shown as part of a card, or as an empty one.
QByteArrayList DecodeCardFileLines(const QByteArrayList& cardFileLines, const QString& path);
// The card of the card file at path, read in memory: a file without lines holds an empty card.
// Fails when the file cannot be read, is no card file, or is damaged.
TmsVCard ReadCardFile(const QString& path);

// The card in card file form: its card text (as the card text writer makes it and a reader splits
// it) with every line after the first encoded.
QByteArrayList CardFileLines(const TmsVCard& card);

// Writes the card as a card file: its card text, encoded, in one whole-or-nothing write.
void SaveCardFile(const TmsVCard& card, const QString& path);

// Turns the card text file at path into a card file in place.
void CardTextToCardFile(const QString& path);
// Decodes the card file source into the card text file target. A source without lines gives an
// empty target; a decoding error leaves target as it was.
void CardFileToCardText(const QString& source, const QString& target);
