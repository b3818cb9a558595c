#include "cardscan/cardscanner.h"

#include "cardrecord/error.h"
#include "cardscan/scanpicture.h"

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

} // namespace

int CardScan::foundCount() const
{
    return int(std::count_if(fields.cbegin(), fields.cend(), [](const FoundField& f) { return f.found(); }));
}

CardScanner::CardScanner() : CardScanner(Options()) {}

CardScanner::CardScanner(const Options& options) : m_options(options), m_page("chi_sim+eng"), m_name("chi_sim") {}

CardScan CardScanner::scan(const QString& path)
{
    return scanImage(ScanPicture::Load(path), QFileInfo(path).fileName());
}

CardScan CardScanner::scanImage(const QImage& picture, const QString& what)
{
    CardScan result;
    QImage grey = ScanPicture::Grey(picture);
    if (grey.width() < 16 || grey.height() < 16)
        throw VelmoraError(QStringLiteral("图片“%1”太小（%2 × %3 像素），上面认不出名片。")
                               .arg(what)
                               .arg(grey.width())
                               .arg(grey.height()));
    if (m_options.straighten) {
        result.skewDegrees = ScanPicture::FindSkew(grey);
        grey = ScanPicture::Straighten(grey, result.skewDegrees);
    }
    if (m_options.evenLight) {
        const QRect card = ScanPicture::CardArea(grey);
        if (card != grey.rect())
            grey = grey.copy(card);
        grey = ScanPicture::WithoutSolidBlobs(ScanPicture::EvenLight(grey));
    }
    QList<QRect> layout;
    if (m_options.textHeight > 0) {
        layout = m_page.lineBoxes(grey);
        const int median = MedianHeight(layout);
        if (median > 0) {
            double factor = std::clamp(double(m_options.textHeight) / median, 0.25, 4.0);
            const double pixels = double(grey.width()) * grey.height() * factor * factor;
            if (pixels > double(MaxScaledPixels))
                factor *= std::sqrt(double(MaxScaledPixels) / pixels);
            grey = ScanPicture::Scaled(grey, factor);
            result.scale = factor;
            for (QRect& box : layout)
                box = QRect(int(box.left() * factor), int(box.top() * factor), int(box.width() * factor),
                            int(box.height() * factor));
        }
    }

    QList<OcrLine> lines = m_page.read(grey, OcrEngine::Layout::Page);
    result.lines = lines;
    const OcrLine nameLine = takeName(grey, lines, layout);
    result.nameLine = nameLine;
    result.fields = FieldRules::Fields(lines, nameLine);
    if (result.foundCount() == 0)
        throw VelmoraError(QStringLiteral("在图片“%1”上没有认出名片的文字（姓名、公司、电话、电子邮件等）。"
                                          "请拍得正一些、清楚一些再试。")
                               .arg(what));
    FieldRules::FillCard(result.fields, result.card);
    return result;
}

OcrLine CardScanner::takeName(const QImage& grey, QList<OcrLine>& lines, const QList<QRect>& layout)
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
    if (index < 0 || !m_options.nameOnItsOwn) {
        index = FieldRules::NameLineIndex(lines);
        if (index < 0)
            return {};
        auto [tall, rest] = FieldRules::TallWords(lines[index]);
        if (rest.words.isEmpty())
            lines.removeAt(index);
        else
            lines[index] = rest;
        return tall;
    }
    // The large line with what else the page read put at its height (pieces of it, a title set
    // small beside it), read again on its own, scaled to the size the models know best.
    QRect area = lines[index].box;
    QList<int> pieces;
    for (int i = 0; i < lines.size(); ++i) {
        const int centre = lines[i].box.center().y();
        if (i == index || (centre > area.top() && centre < area.bottom()))
            pieces.append(i);
    }
    for (int i : pieces)
        area = area.united(lines[i].box);
    const int margin = std::max(4, lines[index].box.height() / 4);
    area = area.adjusted(-margin, -margin, margin, margin).intersected(grey.rect());
    // Read at two sizes: the one whose reading can be a name, and is surer, wins.
    const QImage crop = grey.copy(area);
    QList<OcrLine> again;
    float best = -1;
    for (const int height : NameHeights) {
        const double factor = double(height) / std::max(1, lines[index].box.height());
        const QList<OcrLine> read = m_name.read(ScanPicture::Scaled(crop, factor), OcrEngine::Layout::SingleLine);
        if (read.isEmpty())
            continue;
        const OcrLine tall = FieldRules::TallWords(read.front()).first;
        float weakest = 100;
        for (const OcrWord& w : tall.words)
            weakest = std::min(weakest, w.confidence);
        const float score = (FieldRules::CouldBeName(tall) ? 1000.0f : 0.0f) + weakest;
        if (score > best) {
            best = score;
            again = read;
        }
    }
    if (again.isEmpty())
        return {};
    auto [tall, rest] = FieldRules::TallWords(again.front());
    if (!FieldRules::CouldBeName(tall)) {
        // The large text is no name (a company set large): the better reading stays as a line.
        lines[index] = again.front();
        index = FieldRules::NameLineIndex(lines);
        if (index < 0)
            return {};
        auto [name, others] = FieldRules::TallWords(lines[index]);
        lines[index] = others;
        return name;
    }
    std::sort(pieces.begin(), pieces.end(), std::greater<>());
    for (int i : pieces)
        lines.removeAt(i);
    if (!rest.words.isEmpty())
        lines.append(rest);
    return tall;
}
