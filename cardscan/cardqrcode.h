#pragma once

#include "cardscan/fieldrules.h"

#include <QByteArray>
#include <QImage>

// The QR code printed on a card: a vCard or a MECARD in it gives the fields it has, exactly.
namespace CardQrCode {

// The text of the picture's QR code (ZXing); empty when there is none.
QByteArray Read(const QImage& grey);
// The fields of a vCard or a MECARD, each sure (100); all empty when the text is neither (a web
// address, say) or cannot be read as one.
FoundFields Fields(const QByteArray& text);

} // namespace CardQrCode
