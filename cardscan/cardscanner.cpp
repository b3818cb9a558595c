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
        if (box.height() >= 6 && box.width() >= box.height())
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
    if (m_options.evenLight)
        grey = ScanPicture::EvenLight(grey);
    if (m_options.textHeight > 0) {
        const int median = MedianHeight(m_page.lineBoxes(grey));
        if (median > 0) {
            double factor = std::clamp(double(m_options.textHeight) / median, 0.25, 4.0);
            const double pixels = double(grey.width()) * grey.height() * factor * factor;
            if (pixels > double(MaxScaledPixels))
                factor *= std::sqrt(double(MaxScaledPixels) / pixels);
            grey = ScanPicture::Scaled(grey, factor);
            result.scale = factor;
        }
    }

    QList<OcrLine> lines = m_page.read(grey, OcrEngine::Layout::Page);
    result.lines = lines;
    const OcrLine nameLine = takeName(grey, lines);
    result.nameLine = nameLine;
    result.fields = FieldRules::Fields(lines, nameLine);
    if (result.foundCount() == 0)
        throw VelmoraError(QStringLiteral("在图片“%1”上没有认出名片的文字（姓名、公司、电话、电子邮件等）。"
                                          "请拍得正一些、清楚一些再试。")
                               .arg(what));
    FieldRules::FillCard(result.fields, result.card);
    return result;
}

OcrLine CardScanner::takeName(const QImage& grey, QList<OcrLine>& lines)
{
    int index = LargeLineIndex(lines);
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
    const double factor = double(NameHeight) / std::max(1, lines[index].box.height());
    const QList<OcrLine> again =
        m_name.read(ScanPicture::Scaled(grey.copy(area), factor), OcrEngine::Layout::SingleLine);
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
