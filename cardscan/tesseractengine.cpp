/*
 * Finds and reads text lines with one Tesseract instance that the constructor starts and each
 * engine keeps. Both lineBoxes and recognise first set the page mode and then the picture, so
 * neither depends on what an earlier call left behind. They share that instance's state, so calls
 * on one engine must not overlap. Results are walked with Tesseract's iterators and converted to
 * Qt rectangles and text.
 */
#include "cardscan/tesseractengine.h"

#include "cardrecord/error.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

namespace {

void SetPicture(tesseract::TessBaseAPI& api, const QImage& grey)
{
    // Needs one byte per pixel. The row length is passed separately because QImage pads rows to 4
    // bytes: a picture 10 wide has rows of 12.
    api.SetImage(grey.constBits(), grey.width(), grey.height(), 1, int(grey.bytesPerLine()));
    // The pictures are scaled to the text size the models read best; 300 keeps Tesseract from
    // guessing a resolution (and saying so on the error stream).
    api.SetSourceResolution(300);
}

QRect BoxOf(const tesseract::PageIterator& it, tesseract::PageIteratorLevel level)
{
    int left = 0, top = 0, right = 0, bottom = 0;
    if (!it.BoundingBox(level, &left, &top, &right, &bottom))
        return {};
    // Tesseract's right and bottom lie just past the box, while QRect's corner points belong to
    // it: left 10 and right 30 give columns 10 to 29, a width of 20.
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

} // namespace

TesseractEngine::TesseractEngine(const char* languages) : m_api(std::make_unique<tesseract::TessBaseAPI>())
{
    // Tesseract's remarks go nowhere: a user sees our messages only.
    m_api->SetVariable("debug_file", "/dev/null");
    // The null path lets Tesseract look for its data in its default place.
    if (m_api->Init(nullptr, languages, tesseract::OEM_LSTM_ONLY) != 0)
        throw VelmoraError(QStringLiteral("无法启动文字识别：没有找到 Tesseract 的识别数据（%1）。"
                                          "请安装软件包 tesseract-ocr-chi-sim 和 tesseract-ocr-eng。")
                               .arg(QString::fromLatin1(languages)));
    // Chinese words have no spaces; Tesseract would put one between every two characters.
    m_api->SetVariable("preserve_interword_spaces", "1");
}

TesseractEngine::~TesseractEngine()
{
    m_api->End();
}

QList<QRect> TesseractEngine::lineBoxes(const QImage& grey)
{
    m_api->SetPageSegMode(tesseract::PSM_AUTO);
    SetPicture(*m_api, grey);
    QList<QRect> boxes;
    // Analyses the layout without reading any text. The caller owns the iterator, which is null
    // when no layout was found.
    std::unique_ptr<tesseract::PageIterator> it(m_api->AnalyseLayout());
    if (!it)
        return boxes;
    do {
        if (!it->Empty(tesseract::RIL_TEXTLINE))
            boxes.append(BoxOf(*it, tesseract::RIL_TEXTLINE));
    } while (it->Next(tesseract::RIL_TEXTLINE));
    return boxes;
}

QList<OcrLine> TesseractEngine::recognise(const QImage& grey, Layout layout)
{
    m_api->SetPageSegMode(layout == Layout::SingleLine ? tesseract::PSM_SINGLE_LINE : tesseract::PSM_AUTO);
    SetPicture(*m_api, grey);
    QList<OcrLine> lines;
    if (m_api->Recognize(nullptr) != 0)
        return lines;
    std::unique_ptr<tesseract::ResultIterator> it(m_api->GetIterator());
    if (!it)
        return lines;
    QList<OcrWord> words;
    QRect lineBox;
    // Closes the line collected so far. With no words it does nothing, so a line of blank words
    // yields no entry.
    const auto endLine = [&] {
        if (words.isEmpty())
            return;
        OcrLine line;
        line.setWords(words);
        line.box = lineBox;
        lines.append(line);
        words.clear();
    };
    do {
        // In a do-while loop, continue still evaluates the condition, so the iterator moves on.
        if (it->Empty(tesseract::RIL_WORD))
            continue;
        if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE))
            endLine();
        if (words.isEmpty())
            lineBox = BoxOf(*it, tesseract::RIL_TEXTLINE);
        // Tesseract allocates the text with new[], hence the array form of unique_ptr.
        const std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
        // Tesseract's confidences run from 0 to 100.
        const OcrWord word{QString::fromUtf8(text.get()).trimmed(), BoxOf(*it, tesseract::RIL_WORD),
                           double(it->Confidence(tesseract::RIL_WORD)) / 100};
        if (!word.text.isEmpty())
            words.append(word);
    } while (it->Next(tesseract::RIL_WORD));
    // Lines are closed when the next one begins, so the last must be closed here.
    endLine();
    return lines;
}
