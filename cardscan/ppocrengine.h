#pragma once

#include "cardscan/ocrengine.h"

#include <QString>
#include <memory>

struct PpOcrModels;

// PP-OCRv4 (PaddleOCR's Chinese and English models, as ONNX) on OpenCV's DNN: DB detection of the
// text lines, each line cut out along its rotated box and read by the CTC recogniser. It reads
// whole lines (no words). The models are loaded once per process and shared by every engine.
class PpOcrEngine final : public OcrEngine {
public:
    // With the models of folder (det.onnx, rec.onnx, rec.width, keys.txt, as the build rewrites
    // them). Fails with a VelmoraError in Chinese when they are missing or cannot be loaded.
    explicit PpOcrEngine(const QString& folder);
    ~PpOcrEngine() override;

    // The folder of the models shipped with the programs (beside them in a build tree, or in the
    // installation's data folder); empty when there is none.
    static QString ShippedModels();

    QList<QRect> lineBoxes(const QImage& grey) override;
    QList<OcrLine> recognise(const QImage& grey, Layout layout) override;
    int quarterTurnsToUpright(const QImage& grey) override;
    QString name() const override { return QStringLiteral("PP-OCRv4"); }

private:
    std::shared_ptr<PpOcrModels> m_models;
};
