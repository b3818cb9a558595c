#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>
#include <memory>

namespace tesseract {
class TessBaseAPI;
}

// A word as the recogniser read it: its text, where it stands and how sure it is (0 to 100).
struct OcrWord {
    QString text;
    QRect box;
    float confidence = 0;
};

// A line of words, in reading order.
struct OcrLine {
    QList<OcrWord> words;
    QRect box;
};

// One Tesseract engine (its C++ API) for the languages given, "chi_sim+eng" say, with the LSTM
// models Debian installs. Loading the models takes a moment: keep an engine for many pictures.
// Not for two threads at once.
class OcrEngine {
public:
    enum class Layout { Page, SingleLine };

    // Fails with a VelmoraError in Chinese when the models are not installed.
    explicit OcrEngine(const char* languages);
    ~OcrEngine();
    OcrEngine(const OcrEngine&) = delete;
    OcrEngine& operator=(const OcrEngine&) = delete;

    // Where the text lines stand, without reading them (layout analysis only).
    QList<QRect> lineBoxes(const QImage& grey);
    // The lines read from an 8-bit grey picture.
    QList<OcrLine> read(const QImage& grey, Layout layout);

private:
    std::unique_ptr<tesseract::TessBaseAPI> m_api;
};
