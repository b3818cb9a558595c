/*
 * Decodes card pictures to bounded 8-bit grey and offers separate steps that straighten, scale,
 * crop and clean them. Both Load functions pass through Read, which checks the format and limits
 * the size, and then Grey, which flattens transparency. The later steps read one byte per pixel,
 * so they need pictures in the form Grey returns. They leave their input untouched and hand back a
 * new picture or, when there is nothing to do or Leptonica fails, the same one. Leptonica's work
 * happens on Pix copies made by ToPix and brought back by FromPix.
 */
#include "cardscan/scanpicture.h"

#include "cardrecord/error.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTransform>
#include <algorithm>
#include <array>
#include <cmath>
#include <leptonica/allheaders.h>
#include <memory>
#include <vector>

namespace ScanPicture {

namespace {

// Lets unique_ptr release a Pix. pixDestroy wants the address of the pointer because it also sets
// it to null; here that touches only the local copy.
struct PixFree {
    void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<Pix, PixFree>;

// Copies byte by byte through Leptonica's macro, because a Pix packs its pixels into 32-bit words
// whose byte order depends on the machine; copying whole rows would shuffle pixels on
// little-endian ones. pixGetWpl counts words, not bytes.
PixPtr ToPix(const QImage& grey)
{
    PixPtr pix(pixCreate(grey.width(), grey.height(), 8));
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* in = grey.constScanLine(y);
        l_uint32* out = pixGetData(pix.get()) + y * pixGetWpl(pix.get());
        for (int x = 0; x < grey.width(); ++x)
            SET_DATA_BYTE(out, x, in[x]);
    }
    return pix;
}

// The reverse of ToPix; the Pix must be 8 bits deep, as each pixel is read as one byte.
QImage FromPix(Pix* pix)
{
    QImage grey(int(pixGetWidth(pix)), int(pixGetHeight(pix)), QImage::Format_Grayscale8);
    for (int y = 0; y < grey.height(); ++y) {
        const l_uint32* in = pixGetData(pix) + y * pixGetWpl(pix);
        uchar* out = grey.scanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            out[x] = uchar(GET_DATA_BYTE(in, x));
    }
    return grey;
}

QImage Read(QImageReader& reader, const QString& what)
{
    // The limit, the transform and the scaled size must all be set before read(), which is where
    // the decoding happens.
    reader.setAllocationLimit(DecodeLimitMb);
    reader.setAutoTransform(true);
    const QByteArray format = reader.format();
    if (format != "png" && format != "jpeg" && format != "jpg")
        throw VelmoraError(QStringLiteral("“%1”不是 PNG 或 JPEG 图片，无法识别名片。").arg(what));
    QSize size = reader.size();
    if (size.isValid() && std::max(size.width(), size.height()) > MaxSide) {
        // JPEG decodes straight at the smaller size; PNG is scaled after decoding, within the limit.
        reader.setScaledSize(size.scaled(MaxSide, MaxSide, Qt::KeepAspectRatio));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        // This runs only after a failed read and merely picks the message. At 4 bytes a pixel,
        // 12000 x 9000 needs 432,000,000 bytes, above the limit's 419,430,400, so it is reported
        // as too large rather than damaged.
        if (size.isValid() && qint64(size.width()) * size.height() * 4 > qint64(DecodeLimitMb) * 1024 * 1024)
            throw VelmoraError(QStringLiteral("图片“%1”太大（%2 × %3 像素），无法读入。请缩小后再扫描。")
                                   .arg(what)
                                   .arg(size.width())
                                   .arg(size.height()));
        throw VelmoraError(QStringLiteral("图片“%1”已损坏，无法读入：%2").arg(what, reader.errorString()));
    }
    return Grey(image);
}

// The grey level that parts the picture's pixels into two classes best (Otsu's method: the largest
// variance between the classes).
int OtsuThreshold(const QImage& grey)
{
    std::array<int, 256> histogram{};
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x)
            ++histogram[grey.constScanLine(y)[x]];
    const double total = double(grey.width()) * grey.height();
    double sumAll = 0;
    for (int i = 0; i < 256; ++i)
        sumAll += double(i) * histogram[std::size_t(i)];
    double sumBelow = 0;
    double countBelow = 0;
    double bestVariance = -1;
    int threshold = 128;
    // Level t itself belongs to the lower class, which matches the "brighter than threshold" test
    // of the region search. With half the pixels at 50 and half at 200, each t from 50 to 199
    // gives the same variance; the strict comparison keeps the first, 50.
    for (int t = 0; t < 256; ++t) {
        countBelow += histogram[std::size_t(t)];
        sumBelow += double(t) * histogram[std::size_t(t)];
        const double countAbove = total - countBelow;
        // A split with an empty class has no mean to compare. A picture of one single grey level
        // has no other splits, so it keeps the starting value 128.
        if (countBelow == 0 || countAbove == 0)
            continue;
        const double meanBelow = sumBelow / countBelow;
        const double meanAbove = (sumAll - sumBelow) / countAbove;
        // Uses pixel counts instead of shares of the total; that scales each variance alike and
        // leaves the best level the same.
        const double variance = countBelow * countAbove * (meanBelow - meanAbove) * (meanBelow - meanAbove);
        if (variance > bestVariance) {
            bestVariance = variance;
            threshold = t;
        }
    }
    return threshold;
}

// A 4-connected region of pixels: its bounds and how many pixels it has.
struct Region {
    QRect box;
    int size = 0;
};

// Labels as one region every pixel brighter than the threshold that joins the starting pixel,
// side by side or through others, and returns the region's bounds and its number of pixels.
Region FillFrom(const QImage& grey, int threshold, std::vector<int>& label, int seed, int mark)
{
    const int w = grey.width();
    const int h = grey.height();
    Region region;
    // A pixel's index is y * w + x: at width 10, seed 23 is column 3 of row 2.
    int left = seed % w, right = seed % w, top = seed / w, bottom = seed / w;
    // An explicit stack instead of recursion, since a region may cover most of the picture and
    // would nest far too deep.
    std::vector<int> stack(1, seed);
    label[std::size_t(seed)] = mark;
    while (!stack.empty()) {
        const int at = stack.back();
        stack.pop_back();
        const int x = at % w;
        const int y = at / w;
        ++region.size;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        const int around[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
        for (const auto& p : around) {
            // Must come before the index is computed: column -1 would otherwise land on the last
            // pixel of the row above.
            if (p[0] < 0 || p[1] < 0 || p[0] >= w || p[1] >= h)
                continue;
            const std::size_t i = std::size_t(p[1]) * w + p[0];
            if (label[i] == 0 && grey.constScanLine(p[1])[p[0]] > threshold) {
                // Marked when pushed, not when popped, so a pixel reached from several neighbours
                // is stacked and counted once.
                label[i] = mark;
                stack.push_back(p[1] * w + p[0]);
            }
        }
    }
    region.box = QRect(QPoint(left, top), QPoint(right, bottom));
    return region;
}

// The largest 4-connected region of pixels brighter than threshold; the first of equal ones.
Region LargestRegionAbove(const QImage& grey, int threshold)
{
    const int w = grey.width();
    // 0 means not visited, so the marks start at 1.
    std::vector<int> label(std::size_t(w) * grey.height(), 0);
    Region best;
    int next = 0;
    for (int y = 0; y < grey.height(); ++y) {
        for (int x = 0; x < w; ++x) {
            if (label[std::size_t(y) * w + x] != 0 || grey.constScanLine(y)[x] <= threshold)
                continue;
            const Region region = FillFrom(grey, threshold, label, y * w + x, ++next);
            if (region.size > best.size)
                best = region;
        }
    }
    return best;
}

} // namespace

QImage Load(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw VelmoraError::cannotOpen(QFileInfo(path).absoluteFilePath(), file.errorString());
    // Checked before the format, so that an empty file gets its own message instead of "not a PNG
    // or JPEG".
    if (file.size() == 0)
        throw VelmoraError(QStringLiteral("文件“%1”是空的，其中没有图片。").arg(path));
    QImageReader reader(&file);
    return Read(reader, path);
}

QImage Load(const QByteArray& bytes, const QString& what)
{
    if (bytes.isEmpty())
        throw VelmoraError(QStringLiteral("“%1”是空的，其中没有图片。").arg(what));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return Read(reader, what);
}

QImage Grey(const QImage& image)
{
    QImage grey = image;
    // Scaling comes first, so the blending below has fewer pixels to go through.
    if (std::max(grey.width(), grey.height()) > MaxSide)
        grey = grey.scaled(MaxSide, MaxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (grey.hasAlphaChannel()) {
        // Transparent parts read as white paper.
        QImage flat(grey.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        for (int y = 0; y < grey.height(); ++y) {
            const QRgb* in =
                reinterpret_cast<const QRgb*>(grey.convertToFormat(QImage::Format_ARGB32).constScanLine(y));
            QRgb* out = reinterpret_cast<QRgb*>(flat.scanLine(y));
            for (int x = 0; x < grey.width(); ++x) {
                const int a = qAlpha(in[x]);
                // Blends with white by opacity: black at alpha 128 becomes 127, and at alpha 0 any
                // colour becomes 255.
                auto mix = [a](int c) { return (c * a + 255 * (255 - a)) / 255; };
                out[x] = qRgb(mix(qRed(in[x])), mix(qGreen(in[x])), mix(qBlue(in[x])));
            }
        }
        grey = flat;
    }
    return grey.convertToFormat(QImage::Format_Grayscale8);
}

double FindSkew(const QImage& grey)
{
    // Leptonica finds the skew on a binary picture; a width near 1000 pixels is plenty.
    const double factor = std::min(1.0, 1200.0 / std::max(1, grey.width()));
    // Shrinking keeps the proportions, so the angle found on the small copy holds for the full
    // picture.
    const QImage small = factor < 1.0 ? Scaled(grey, factor) : grey;
    PixPtr pix = ToPix(small);
    PixPtr binary(pixConvertTo1(pix.get(), 150));
    if (!binary)
        return 0;
    l_float32 angle = 0;
    l_float32 confidence = 0;
    // Sweeps 6 degrees to either side in steps of 0.5, then refines to 0.01; a stronger tilt lies
    // outside the range.
    if (pixFindSkewSweepAndSearch(binary.get(), &angle, &confidence, 1, 1, 6.0f, 0.5f, 0.01f) != 0)
        return 0;
    return confidence >= 2.5f ? double(angle) : 0.0;
}

QImage Straighten(const QImage& grey, double degrees)
{
    // A turn this small is not worth the blur of resampling.
    if (std::abs(degrees) < 0.05)
        return grey;
    PixPtr pix = ToPix(grey);
    // Leptonica takes radians. The two zeros keep the picture's size, so whatever turns past the
    // edges is cut off.
    PixPtr turned(pixRotate(pix.get(), float(degrees * M_PI / 180.0), L_ROTATE_AREA_MAP, L_BRING_IN_WHITE, 0, 0));
    return turned ? FromPix(turned.get()) : grey;
}

QImage Scaled(const QImage& grey, double factor)
{
    // Within 2 percent the picture comes back as it is, so callers cannot count on the exact size
    // they asked for.
    if (std::abs(factor - 1.0) < 0.02)
        return grey;
    const QSize size(std::max(1, int(std::lround(grey.width() * factor))),
                     std::max(1, int(std::lround(grey.height() * factor))));
    return grey.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QRect CardArea(const QImage& grey)
{
    // On a small copy: Otsu's threshold, then the largest 4-connected region above it.
    const double factor = std::min(1.0, 600.0 / std::max(grey.width(), grey.height()));
    const QImage small = Scaled(grey, factor);
    const Region best = LargestRegionAbove(small, OtsuThreshold(small));
    // Falling short of 97 percent in one direction is enough, so a card that spans the photo's
    // full width still counts.
    const bool surrounded =
        best.box.width() < small.width() * 97 / 100 || best.box.height() < small.height() * 97 / 100;
    // Compares the region's own pixels, not its box, with a fifth of the picture; a thin bright
    // outline with a large box does not pass as a card.
    if (best.size < double(small.width()) * small.height() / 5 || !surrounded)
        return grey.rect();
    // Back to full size: for a photo 3000 wide the factor is 0.2, so a left edge at 50 becomes
    // 250.
    const QRect card(int(best.box.left() / factor), int(best.box.top() / factor), int(best.box.width() / factor),
                     int(best.box.height() / factor));
    // Trims the blurred rim between card and table: 12 pixels on each side for a 2000 x 1200 card,
    // never under 2.
    const int inset = std::max(2, std::min(card.width(), card.height()) / 100);
    return card.adjusted(inset, inset, -inset, -inset).intersected(grey.rect());
}

QImage WithoutSolidBlobs(const QImage& grey)
{
    PixPtr pix = ToPix(grey);
    PixPtr dark(pixThresholdToBinary(pix.get(), 128));
    if (!dark)
        return grey;
    Pixa* pieces = nullptr;
    Boxa* boxes = pixConnComp(dark.get(), &pieces, 8);
    QImage out = grey;
    const int n = boxes ? boxaGetCount(boxes) : 0;
    const int minSide = std::max(12, grey.height() / 30);
    for (int i = 0; i < n; ++i) {
        l_int32 x = 0, y = 0, w = 0, h = 0;
        boxaGetBoxGeometry(boxes, i, &x, &y, &w, &h);
        const bool block = w >= minSide && h >= minSide;
        // On a picture 1500 wide, a rule is at least 225 wide and no higher than an eighth of its
        // width.
        const bool rule = w >= grey.width() * 15 / 100 && h * 8 <= w;
        if (!block && !rule)
            continue;
        // The clone is one more reference to the same Pix; destroying it gives back that reference
        // while pieces keeps its own.
        Pix* piece = pixaGetPix(pieces, i, L_CLONE);
        l_int32 count = 0;
        pixCountPixels(piece, &count, nullptr);
        pixDestroy(&piece);
        // Solid means three quarters of the box is dark: a 40 x 40 piece needs 1200 dark pixels.
        // Hollow frames and large open letters fall below that and stay.
        if (double(count) < 0.75 * w * h)
            continue;
        // Paints the whole bounding box. The first scanLine call detaches out from grey, so the
        // caller's picture is unchanged.
        for (int yy = y; yy < y + h; ++yy)
            std::fill_n(out.scanLine(yy) + x, w, uchar(255));
    }
    boxaDestroy(&boxes);
    pixaDestroy(&pieces);
    return out;
}

QImage EvenLight(const QImage& grey)
{
    // The background: a grey dilation (maximum) wide enough to close over the text strokes, at a
    // quarter of the size, then smoothed back up.
    const int w = grey.width();
    const int h = grey.height();
    const QImage small =
        grey.scaled(std::max(1, w / 4), std::max(1, h / 4), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    PixPtr pix = ToPix(small);
    // 15 pixels here are about 60 at full size, so dark strokes narrower than that vanish from the
    // background.
    PixPtr background(pixDilateGray(pix.get(), 15, 15));
    if (!background)
        return grey;
    // The 7s are half widths, which makes a 15 x 15 average; it softens the square edges the
    // dilation leaves.
    PixPtr smooth(pixBlockconvGray(background.get(), nullptr, 7, 7));
    const QImage light =
        FromPix(smooth ? smooth.get() : background.get()).scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage out(w, h, QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y) {
        const uchar* in = grey.constScanLine(y);
        const uchar* bg = light.constScanLine(y);
        uchar* o = out.scanLine(y);
        for (int x = 0; x < w; ++x) {
            // The floor avoids division by zero and limits the brightening in deep shadow to about
            // 6.4 times.
            const int b = std::max<int>(bg[x], 40);
            // On a background of 180, paper at 180 becomes 255 and ink at 90 becomes 127. The cap
            // catches pixels brighter than the smoothed background.
            o[x] = uchar(std::min(255, in[x] * 255 / b));
        }
    }
    return out;
}

} // namespace ScanPicture
