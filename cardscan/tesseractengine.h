#pragma once

#include "cardscan/ocrengine.h"

#include <memory>

namespace tesseract {
class TessBaseAPI;
}

// Tesseract (its C++ API) for the languages given, "chi_sim+eng" say, with the LSTM models Debian
// installs. Loading the models takes a moment: keep an engine for many pictures.
class TesseractEngine final : public OcrEngine {
public:
    // Fails with a VelmoraError in Chinese when the models are not installed.
    explicit TesseractEngine(const char* languages);
    ~TesseractEngine() override;

    QList<QRect> lineBoxes(const QImage& grey) override;
    QList<OcrLine> recognise(const QImage& grey, Layout layout) override;
    QString name() const override { return QStringLiteral("Tesseract"); }

private:
    std::unique_ptr<tesseract::TessBaseAPI> m_api;
};
