#pragma once

#include <QImage>
#include <QString>

// The picture of a paper card, read and made ready for the recogniser.
namespace ScanPicture {

// The longest side a picture keeps: larger ones are scaled down as they are read (a JPEG is
// decoded at the smaller size), so a photo of any size costs bounded memory.
inline constexpr int MaxSide = 3200;
// The memory a picture may take while it is decoded, in megabytes; beyond it the picture is refused.
inline constexpr int DecodeLimitMb = 400;

// Reads a PNG or JPEG file as 8-bit grey, no side over MaxSide. Fails with a VelmoraError in
// Chinese: the file cannot be opened, is empty, is no picture, or is too large to decode.
QImage Load(const QString& path);
// The same for a picture in memory; what names it in the messages.
QImage Load(const QByteArray& bytes, const QString& what);
// Any picture as 8-bit grey, scaled down to MaxSide.
QImage Grey(const QImage& image);

// The skew of the text lines in degrees (counter-clockwise positive), found by Leptonica's
// sweep-and-search over the thresholded picture; 0 when it is not sure.
double FindSkew(const QImage& grey);
// The picture turned by -degrees about its centre, the corners brought in white.
QImage Straighten(const QImage& grey, double degrees);
// Scaled by factor with smooth filtering.
QImage Scaled(const QImage& grey, double factor);
// Where the card lies on a photo: the largest bright region's bounds, when a darker background
// (a table) surrounds it; else the whole picture.
QRect CardArea(const QImage& grey);
// A photo of a card on a darker background (a table), taken at an angle: the card's four corners
// found and the card warped to a rectangle; the picture as it is when no such card shows. found,
// when given, tells which of the two it was.
QImage Flattened(const QImage& grey, bool* found = nullptr);
// Turned clockwise by quarterTurns quarter turns.
QImage Turned(const QImage& grey, int quarterTurns);
// Solid dark blobs (a logo's square, a rule across the card) painted white: they are no text, and
// the recogniser reads them as characters.
QImage WithoutSolidBlobs(const QImage& grey);
// Uneven light evened out: each pixel divided by the local background (a wide maximum), so that
// paper becomes white and text dark wherever the photo was lit.
QImage EvenLight(const QImage& grey);

} // namespace ScanPicture
