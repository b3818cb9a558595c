#pragma once

#include <QImage>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>

// A word, or any part of a line the recogniser tells apart: its text, where it stands and how
// sure the recogniser is of it (0 to 1).
struct OcrWord {
    QString text;
    QRect box;
    double confidence = 0;
};

// A line as read: its text, its box, how sure the recogniser is of it (0 to 1) and its words in
// reading order, where the recogniser tells them apart (Tesseract does; one that reads whole lines
// leaves them out). Where there are words, they are what the field rules read.
struct OcrLine {
    QString text;
    QRect box;
    double confidence = 0;
    QList<OcrWord> words;

    // The words, or the whole line as its one part when there are none.
    QList<OcrWord> parts() const;
    bool isEmpty() const { return words.isEmpty() && text.isEmpty(); }
    // The words given, the text and confidence made of them (joined by blanks, none between Chinese
    // characters; the weakest word's); the box stays the caller's.
    void setWords(const QList<OcrWord>& parts);
    void translate(const QPoint& offset);
};

// A recogniser of text in pictures. The scanner asks it where the lines stand and what they say;
// each engine keeps its models loaded for many pictures. Not for two threads at once.
class OcrEngine {
public:
    enum class Layout { Page, SingleLine };

    OcrEngine() = default;
    virtual ~OcrEngine() = default;
    OcrEngine(const OcrEngine&) = delete;
    OcrEngine& operator=(const OcrEngine&) = delete;

    // Where the text lines of an 8-bit grey picture stand, without reading them.
    virtual QList<QRect> lineBoxes(const QImage& grey) = 0;
    // The lines read from an 8-bit grey picture: a whole page, or a crop that holds one line.
    virtual QList<OcrLine> recognise(const QImage& grey, Layout layout) = 0;
    // How many quarter turns clockwise bring the text of the picture upright (0 to 3); 0 where the
    // engine cannot tell.
    virtual int quarterTurnsToUpright(const QImage& grey)
    {
        Q_UNUSED(grey);
        return 0;
    }
    // The engine's name as a user sees it ("Tesseract", "PP-OCRv4").
    virtual QString name() const = 0;
};
