#include "cardscan/cardscanner.h"

#include "cardrecord/error.h"
#include "cardscan/cardqrcode.h"
#include "cardscan/ppocrengine.h"
#include "cardscan/scanpicture.h"
#include "cardscan/tesseractengine.h"

#include <QFileInfo>
#include <algorithm>

namespace {

// Pictures are never scaled up beyond this many pixels.
constexpr qint64 MaxScaledPixels = 12'000'000;

int MedianHeight(const QList<QRect>& boxes)
{
    QList<int> heights;
    for (const QRect& box : boxes)
        if (box.height() >= 6 && box.width() * 2 >= box.height() * 3)
            heights.append(box.height());
    if (heights.isEmpty())
        return 0;
    std::sort(heights.begin(), heights.end());
    return heights[heights.size() / 2];
}

// The area of the picture alone, with a white margin of pad pixels around it.
QImage OnWhite(const QImage& grey, const QRect& area, int pad)
{
    QImage out(area.width() + 2 * pad, area.height() + 2 * pad, QImage::Format_Grayscale8);
    out.fill(255);
    for (int y = 0; y < area.height(); ++y)
        std::copy_n(grey.constScanLine(area.top() + y) + area.left(), area.width(), out.scanLine(y + pad) + pad);
    return out;
}

// Whether the area holds dark pixels (text) at all.
bool HasInk(const QImage& grey, const QRect& area)
{
    const QRect inside = area.intersected(grey.rect());
    int dark = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        const uchar* line = grey.constScanLine(y);
        for (int x = inside.left(); x <= inside.right(); ++x)
            dark += line[x] < 110 ? 1 : 0;
    }
    return dark > inside.height();
}

// The bands of rows of the area that hold ink, top to bottom; a blank row or two inside a band
// (between the strokes of a character) does not end it.
QList<QRect> InkBands(const QImage& grey, const QRect& area)
{
    QList<QRect> bands;
    int start = -1;
    int lastInk = -1;
    for (int y = area.top(); y <= area.bottom() + 4; ++y) {
        bool ink = false;
        if (y <= area.bottom()) {
            int dark = 0;
            const uchar* line = grey.constScanLine(y);
            for (int x = area.left(); x <= area.right() && dark < 2; ++x)
                dark += line[x] < 110 ? 1 : 0;
            ink = dark >= 2;
        }
        if (ink) {
            if (start < 0)
                start = y;
            lastInk = y;
        } else if (start >= 0 && y - lastInk > 3) {
            bands.append(QRect(area.left(), start, area.width(), lastInk - start + 1));
            start = -1;
        }
    }
    return bands;
}

// The columns from the first to the last that hold ink in the upper part of a line's box (from a
// tenth to two fifths of its height): only the line's largest characters reach up there; smaller
// text set beside them on the same base line stays below.
std::pair<int, int> InkSpan(const QImage& grey, const QRect& box)
{
    const QRect band =
        QRect(box.left(), box.top() + box.height() / 10, box.width(), box.height() * 3 / 10).intersected(grey.rect());
    int first = -1;
    int last = -1;
    for (int x = band.left(); x <= band.right(); ++x) {
        int dark = 0;
        for (int y = band.top(); y <= band.bottom(); ++y)
            dark += grey.constScanLine(y)[x] < 110 ? 1 : 0;
        if (dark >= 2) {
            if (first < 0)
                first = x;
            last = x;
        }
    }
    return {first, last};
}

// The tallest line when it stands out: half as tall again as the lines' median. Large text is what
// the page read gets wrong most (its characters are far from the size the models know).
int LargeLineIndex(const QList<OcrLine>& lines)
{
    QList<QRect> boxes;
    for (const OcrLine& line : lines)
        boxes.append(line.box);
    const int median = MedianHeight(boxes);
    int best = -1;
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].box.height() * 2 < median * 3)
            continue;
        if (best < 0 || lines[i].box.height() > lines[best].box.height())
            best = i;
    }
    return best;
}

// The name from the lines as read: the tall words of the line that holds it, taken out of lines
// (the rest of that line stays); empty when no line holds a name.
OcrLine TakeTallestName(QList<OcrLine>& lines)
{
    const int index = FieldRules::NameLineIndex(lines);
    if (index < 0)
        return {};
    auto [tall, rest] = FieldRules::TallWords(lines[index]);
    if (rest.isEmpty())
        lines.removeAt(index);
    else
        lines[index] = rest;
    return tall;
}

// The large line's index, or -1: the tallest line read, or a line of the layout that stands out and
// that the page read left out (appended to lines, without words).
int LargeLine(const QImage& grey, QList<OcrLine>& lines, const QList<QRect>& layout)
{
    // The page read may leave large text out altogether; the layout still has its line.
    int index = LargeLineIndex(lines);
    const int layoutMedian = MedianHeight(layout);
    for (const QRect& box : layout) {
        const bool large = box.height() * 2 >= layoutMedian * 3 && box.height() < grey.height() / 3;
        if (!large || (index >= 0 && lines[index].box.height() >= box.height()))
            continue;
        const bool known = std::any_of(lines.cbegin(), lines.cend(), [&](const OcrLine& l) {
            return l.box.intersected(box).height() > box.height() / 2;
        });
        if (known)
            continue;
        OcrLine unread;
        unread.box = box;
        lines.append(unread);
        index = int(lines.size()) - 1;
    }
    return index;
}

} // namespace

int CardScan::foundCount() const
{
    return int(std::count_if(fields.cbegin(), fields.cend(), [](const FoundField& f) { return f.found(); }));
}

namespace {

std::unique_ptr<CardScanner> ShippedOrTesseract()
{
    const QString models = PpOcrEngine::ShippedModels();
    if (!models.isEmpty())
        return CardScanner::WithPpOcr(models);
    return std::make_unique<CardScanner>(CardScanner::Options());
}

} // namespace

CardScanner::CardScanner() : CardScanner(std::move(*ShippedOrTesseract())) {}

std::unique_ptr<CardScanner> CardScanner::WithPpOcr(const QString& folder)
{
    // PP-OCR reads lines of any size and the large name among them: neither the scaling to one
    // text height nor the name's second reading that Tesseract needs.
    Options options;
    options.textHeight = 0;
    options.nameOnItsOwn = false;
    return std::make_unique<CardScanner>(options, std::make_unique<PpOcrEngine>(folder),
                                         std::make_unique<PpOcrEngine>(folder));
}

CardScanner::CardScanner(const Options& options)
    : CardScanner(options, std::make_unique<TesseractEngine>("chi_sim+eng"),
                  std::make_unique<TesseractEngine>("chi_sim"))
{
}

CardScanner::CardScanner(const Options& options, std::unique_ptr<OcrEngine> page, std::unique_ptr<OcrEngine> name)
    : m_options(options), m_page(std::move(page)), m_name(std::move(name))
{
}

CardScan CardScanner::scan(const QString& path)
{
    return scanImage(ScanPicture::Load(path), QFileInfo(path).fileName());
}

CardScan CardScanner::scanImage(const QImage& picture, const QString& what)
{
    CardScan result;
    QImage grey = prepared(picture, what, result);
    QList<QRect> layout;
    if (m_options.textHeight > 0)
        result.scale = scaleToTextHeight(grey, layout);
    QList<OcrLine> lines = readLines(grey, layout);
    result.lines = lines;
    const OcrLine nameLine = takeName(grey, lines, layout);
    result.nameLine = nameLine;
    result.fields = FieldRules::Fields(lines, nameLine);
    // What the QR code holds is exact; the print fills the rest.
    const FoundFields coded = CardQrCode::Fields(result.qrCode);
    for (int i = 0; i < ScanFieldCount; ++i)
        if (coded[std::size_t(i)].found())
            result.fields[std::size_t(i)] = coded[std::size_t(i)];
    if (result.foundCount() == 0)
        throw VelmoraError(QStringLiteral("在图片“%1”上没有认出名片的文字（姓名、公司、电话、电子邮件等）。"
                                          "请拍得正一些、清楚一些再试。")
                               .arg(what));
    FieldRules::FillCard(result.fields, result.card);
    return result;
}

QImage CardScanner::prepared(const QImage& picture, const QString& what, CardScan& scan) const
{
    QImage grey = ScanPicture::Grey(picture);
    if (grey.width() < 16 || grey.height() < 16)
        throw VelmoraError(QStringLiteral("图片“%1”太小（%2 × %3 像素），上面认不出名片。")
                               .arg(what)
                               .arg(grey.width())
                               .arg(grey.height()));
    scan.qrCode = CardQrCode::Read(grey);
    bool flattened = false;
    if (m_options.straighten) {
        grey = ScanPicture::Flattened(grey, &flattened);
        scan.quarterTurns = m_page->quarterTurnsToUpright(grey);
        grey = ScanPicture::Turned(grey, scan.quarterTurns);
        scan.skewDegrees = ScanPicture::FindSkew(grey);
        grey = ScanPicture::Straighten(grey, scan.skewDegrees);
    }
    if (m_options.evenLight) {
        // A card found by its corners is all card: a brighter part of it (the light falling
        // unevenly) would pass for the card.
        const QRect card = flattened ? grey.rect() : ScanPicture::CardArea(grey);
        if (card != grey.rect())
            grey = grey.copy(card);
        grey = ScanPicture::WithoutSolidBlobs(ScanPicture::EvenLight(grey));
    }
    return grey;
}

double CardScanner::scaleToTextHeight(QImage& grey, QList<QRect>& layout)
{
    layout = m_page->lineBoxes(grey);
    const int median = MedianHeight(layout);
    if (median <= 0)
        return 1;
    double factor = std::clamp(double(m_options.textHeight) / median, 0.25, 4.0);
    const double pixels = double(grey.width()) * grey.height() * factor * factor;
    if (pixels > double(MaxScaledPixels))
        factor *= std::sqrt(double(MaxScaledPixels) / pixels);
    grey = ScanPicture::Scaled(grey, factor);
    for (QRect& box : layout)
        box = QRect(int(box.left() * factor), int(box.top() * factor), int(box.width() * factor),
                    int(box.height() * factor));
    return factor;
}

QList<OcrLine> CardScanner::readLines(const QImage& grey, QList<QRect>& layout)
{
    if (!m_options.lineByLine)
        return m_page->recognise(grey, OcrEngine::Layout::Page);
    // The page's reading drops characters where its own segmentation stumbles (a title centred
    // under a large name); each line read from its own crop keeps them. Large lines are left to
    // takeName.
    QList<OcrLine> lines;
    layout = m_page->lineBoxes(grey);
    const int median = MedianHeight(layout);
    for (const QRect& box : layout) {
        if (box.height() < 6 || box.height() * 2 >= median * 3)
            continue;
        // The box alone on white paper: strokes of the lines above and below confuse the
        // recogniser, more than a box cut a little tight does.
        const QRect area = box.adjusted(-2, -2, 2, 2).intersected(grey.rect());
        lines += readAlone(*m_page, grey, area, box.height() / 2);
    }
    return lines;
}

QList<OcrLine> CardScanner::readAlone(OcrEngine& engine, const QImage& grey, const QRect& area, int pad)
{
    QList<OcrLine> lines = engine.recognise(OnWhite(grey, area, pad), OcrEngine::Layout::SingleLine);
    for (OcrLine& line : lines)
        line.translate(area.topLeft() - QPoint(pad, pad));
    return lines;
}

OcrLine CardScanner::takeName(const QImage& grey, QList<OcrLine>& lines, const QList<QRect>& layout)
{
    const int index = LargeLine(grey, lines, layout);
    if (index < 0 || !m_options.nameOnItsOwn)
        return TakeTallestName(lines);
    // The large line, with what else was read at its height: pieces of it, a title beside it or
    // just under it that the layout put into its box.
    QRect area = lines[index].box;
    QList<int> pieces;
    for (int i = 0; i < lines.size(); ++i) {
        const int centre = lines[i].box.center().y();
        if (i == index || (centre > area.top() && centre < area.bottom()))
            pieces.append(i);
    }
    for (int i : pieces)
        area = area.united(lines[i].box);
    area = area.intersected(grey.rect());
    // Its rows of ink: the tallest band holds the large characters, the others are lines of
    // their own.
    const QList<QRect> bands = InkBands(grey, area);
    if (bands.isEmpty())
        return {};
    const QRect nameBand = *std::max_element(bands.cbegin(), bands.cend(),
                                             [](const QRect& a, const QRect& b) { return a.height() < b.height(); });
    QList<OcrLine> beside;
    const QRect nameArea = readBeside(grey, bands, nameBand, beside);
    OcrLine tall = readName(OnWhite(grey, nameArea, nameBand.height()), nameBand.height());
    if (tall.isEmpty()) {
        // No reading of its own could be a name: what the page read there may.
        tall = FieldRules::TallWords(lines[index]).first;
        if (!FieldRules::CouldBeName(tall))
            return {};
    }
    // The name's line and its pieces give way to what was read beside the name.
    std::sort(pieces.begin(), pieces.end(), std::greater<>());
    for (int i : pieces)
        lines.removeAt(i);
    lines += beside;
    return tall;
}

QRect CardScanner::readBeside(const QImage& grey, const QList<QRect>& bands, const QRect& nameBand,
                              QList<OcrLine>& beside)
{
    const auto readLine = [&](const QRect& box) {
        beside += readAlone(*m_page, grey, box, std::max(4, box.height() / 2));
    };
    for (const QRect& band : bands)
        if (band != nameBand && band.height() >= 8)
            readLine(band);
    // The large characters alone: a line of two sizes is read badly (the recogniser scales the
    // line by its height). Text beside them is read as a line of its own.
    const int margin = std::max(4, nameBand.height() / 4);
    const auto [inkLeft, inkRight] = InkSpan(grey, nameBand);
    if (inkRight <= inkLeft)
        return nameBand;
    const QRect left(QPoint(nameBand.left(), nameBand.top()), QPoint(inkLeft - margin, nameBand.bottom()));
    const QRect right(QPoint(inkRight + margin, nameBand.top()), QPoint(nameBand.right(), nameBand.bottom()));
    for (const QRect& side : {left, right})
        if (side.width() >= margin && HasInk(grey, side))
            readLine(side);
    return QRect(QPoint(inkLeft, nameBand.top()), QPoint(inkRight, nameBand.bottom()));
}

OcrLine CardScanner::readName(const QImage& crop, int bandHeight)
{
    // Read at four sizes, and the readings vote: large bold characters are misread at one size
    // or another, seldom the same way twice. A name they agree on counts as sure.
    struct Reading {
        OcrLine line;
        QString name;
        double meanConfidence = 0;
        int votes = 0;
    };
    QList<Reading> readings;
    for (const int height : NameHeights) {
        const double factor = double(height) / std::max(1, bandHeight);
        const QList<OcrLine> read = m_name->recognise(ScanPicture::Scaled(crop, factor), OcrEngine::Layout::SingleLine);
        if (read.isEmpty())
            continue;
        // The crop holds the large characters alone: every word counts (the recogniser's boxes of
        // single characters vary in height too much to tell sizes apart here).
        Reading r;
        r.line = read.front();
        const QList<OcrWord> parts = r.line.parts();
        for (const OcrWord& w : parts) {
            r.name += w.text;
            r.meanConfidence += w.confidence / double(parts.size());
        }
        if (!FieldRules::CouldBeName(r.line))
            r.name.clear();
        readings.append(r);
    }
    for (Reading& r : readings)
        for (const Reading& other : readings)
            r.votes += !r.name.isEmpty() && other.name == r.name ? 1 : 0;
    const auto chosen = std::max_element(readings.cbegin(), readings.cend(), [](const Reading& a, const Reading& b) {
        return std::pair(a.votes, a.meanConfidence) < std::pair(b.votes, b.meanConfidence);
    });
    if (chosen == readings.cend() || chosen->votes == 0)
        return {};
    OcrLine line = chosen->line;
    const double agreed = chosen->votes >= 3 ? 0.9 : chosen->votes == 2 ? 0.75 : 0.0;
    line.confidence = std::max(line.confidence, agreed);
    for (OcrWord& w : line.words)
        w.confidence = std::max(w.confidence, agreed);
    return line;
}
