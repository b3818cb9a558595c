#pragma once

#include "cardrecord/vcard.h"
#include "cardscan/fieldrules.h"
#include "cardscan/ocrengine.h"

#include <QImage>
#include <QString>
#include <array>
#include <memory>

// What a scan of one card found: the fields with their confidences, the card made of them, and
// the prepared picture the recogniser read (grey, straightened).
struct CardScan {
    FoundFields fields;
    TmsVCard card;
    double skewDegrees = 0;
    int quarterTurns = 0; // the quarter turns clockwise that brought the card upright
    QByteArray qrCode;    // the text of the card's QR code, empty when it has none
    double scale = 1;     // the factor the picture was scaled by before it was read
    QList<OcrLine> lines; // the lines as read, in the scaled picture's pixels
    OcrLine nameLine;     // the name as read on its own
    int foundCount() const;
};

// Reads paper business cards from pictures, on this machine alone: the picture is made grey, the
// card's corners straightened (an angled photo), turned the right way up, deskewed and evened out
// where the light fell unevenly; the page is read by one engine (PP-OCRv4 when its models are
// shipped, else Tesseract: chi_sim + eng, the text scaled to the height it reads best and the name
// read again on its own by another, chi_sim); FieldRules turns the lines into fields, and a vCard
// or MECARD in the card's QR code gives the fields it has. Keep one scanner for many pictures:
// loading the models is the slow part.
class CardScanner {
public:
    struct Options {
        bool straighten = true;
        bool evenLight = true;
        int textHeight = 40;      // the height (pixels) a line of text is scaled to; 0 leaves the size
        bool nameOnItsOwn = true; // the name read a second time from its own crop
        bool lineByLine = false;  // each line of the layout read on its own, not the page at once
    };

    // With PP-OCR when its models are shipped (PpOcrEngine::ShippedModels), else with Tesseract.
    // Fails with a VelmoraError in Chinese when the recognition models are missing.
    CardScanner();
    // With Tesseract.
    explicit CardScanner(const Options& options);
    // With PP-OCR, the models in folder: whole lines at the picture's size, the name among them.
    static std::unique_ptr<CardScanner> WithPpOcr(const QString& folder);
    // The engine that reads the page, as a user sees it ("PP-OCRv4", "Tesseract").
    QString engineName() const { return m_page->name(); }
    // With the engines given: page reads the page and its lines, name the name's crops (two
    // engines of one kind will do).
    CardScanner(const Options& options, std::unique_ptr<OcrEngine> page, std::unique_ptr<OcrEngine> name);

    // Fails with a VelmoraError in Chinese when the file is no picture, or nothing of a card is on it.
    CardScan scan(const QString& path);
    CardScan scanImage(const QImage& picture, const QString& what);

private:
    // The picture grey, straightened and evened out as the options say; the skew it had in skewDegrees.
    QImage prepared(const QImage& picture, const QString& what, CardScan& scan) const;
    // The picture scaled so that its median line stands textHeight high; the layout's boxes in
    // the scaled picture's pixels. Returns the factor.
    double scaleToTextHeight(QImage& grey, QList<QRect>& layout);
    // The lines of the page: read at once, or line by line (then layout becomes the scaled
    // picture's own).
    QList<OcrLine> readLines(const QImage& grey, QList<QRect>& layout);
    // The area read as one line on white paper, pad pixels around it, in the picture's pixels.
    static QList<OcrLine> readAlone(OcrEngine& engine, const QImage& grey, const QRect& area, int pad);
    // The name's line found, read again on its own and taken out of lines; empty when none.
    OcrLine takeName(const QImage& grey, QList<OcrLine>& lines, const QList<QRect>& layout);
    // The bands of the name's area other than the name's own, and text beside the large
    // characters, read as lines of their own into beside; returns the large characters' area.
    QRect readBeside(const QImage& grey, const QList<QRect>& bands, const QRect& nameBand, QList<OcrLine>& beside);
    // The name read from its crop at several sizes; the reading most of them agree on, or an
    // empty line when none could be a name.
    OcrLine readName(const QImage& crop, int bandHeight);

    // The heights (pixels) the name's line is scaled to for its own readings.
    static constexpr std::array<int, 4> NameHeights = {30, 38, 48, 60};
    Options m_options;
    std::unique_ptr<OcrEngine> m_page;
    std::unique_ptr<OcrEngine> m_name;
};
