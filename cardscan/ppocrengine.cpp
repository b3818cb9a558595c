#include "cardscan/ppocrengine.h"

#include "cardfile/paths.h"
#include "cardrecord/error.h"
#include "cardscan/ppocrgeometry.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

// The models as loaded: the graphs' bytes (a detection Net is made anew for each input size, a
// recognition Net for each width, by patching the width's varint), and the dictionary.
struct PpOcrModels {
    QByteArray detection;
    QByteArray recognition;
    qsizetype widthOffset = -1;
    std::vector<QString> keys;
    cv::dnn::Net detector;
    cv::Size detectorSize;
    std::map<int, cv::dnn::Net> recognisers;
};

namespace {

// The recognition graph's widths: a card's lines fit the smallest that holds them.
constexpr std::array<int, 7> Widths = {320, 480, 640, 800, 960, 1280, 1600};
constexpr int LineHeight = 48;
constexpr int DetectionSide = 960;
constexpr float MinLineConfidence = 0.5f;

QByteArray ReadModel(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw VelmoraError(QStringLiteral("无法启动文字识别：PP-OCR 的模型文件“%1”无法打开：%2")
                               .arg(QFileInfo(path).absoluteFilePath(), file.errorString()));
    return file.readAll();
}

std::shared_ptr<PpOcrModels> LoadModels(const QString& folder)
{
    auto models = std::make_shared<PpOcrModels>();
    models->detection = ReadModel(folder + QStringLiteral("/det.onnx"));
    models->recognition = ReadModel(folder + QStringLiteral("/rec.onnx"));
    const QList<QByteArray> width = ReadModel(folder + QStringLiteral("/rec.width")).trimmed().split(' ');
    models->widthOffset = width.value(0).toLongLong();
    const QString keys = QString::fromUtf8(ReadModel(folder + QStringLiteral("/keys.txt")));
    for (const QString& key : keys.split(u'\n'))
        if (!key.isEmpty())
            models->keys.push_back(key);
    // Index 0 is CTC's blank, the last index a space: the dictionary sits between.
    models->keys.push_back(QStringLiteral(" "));
    if (models->widthOffset <= 0 || models->widthOffset + 1 >= models->recognition.size() || models->keys.size() < 2)
        throw VelmoraError(
            QStringLiteral("无法启动文字识别：文件夹“%1”中的 PP-OCR 模型不完整（rec.width 或 keys.txt 有误）。")
                .arg(folder));
    return models;
}

cv::dnn::Net NetOf(const QByteArray& bytes, const char* what)
{
    try {
        return cv::dnn::readNetFromONNX(bytes.constData(), std::size_t(bytes.size()));
    } catch (const cv::Exception& e) {
        throw VelmoraError(
            QStringLiteral("无法载入 PP-OCR 的%1模型：%2").arg(QString::fromUtf8(what), QString::fromStdString(e.msg)));
    }
}

cv::dnn::Net& Recogniser(PpOcrModels& models, int width)
{
    auto it = models.recognisers.find(width);
    if (it != models.recognisers.end())
        return it->second;
    QByteArray bytes = models.recognition;
    // A two-byte varint: the low seven bits with the continuation bit, then the rest.
    bytes[models.widthOffset] = char(0x80 | (width & 0x7f));
    bytes[models.widthOffset + 1] = char(width >> 7);
    return models.recognisers.emplace(width, NetOf(bytes, "识别")).first->second;
}

// Normalised per channel into an NCHW blob.
cv::Mat Blob(const cv::Mat& bgr, const cv::Scalar& mean, const cv::Scalar& deviation)
{
    cv::Mat floats;
    bgr.convertTo(floats, CV_32FC3, 1.0 / 255);
    floats = (floats - mean) / deviation;
    return cv::dnn::blobFromImage(floats);
}

cv::Mat ProbabilityMap(PpOcrModels& models, const cv::Mat& bgr)
{
    const double factor = std::min(1.0, double(DetectionSide) / std::max(bgr.cols, bgr.rows));
    const auto side = [factor](int n) { return std::max(32, int(std::lround(n * factor / 32)) * 32); };
    const cv::Size size(side(bgr.cols), side(bgr.rows));
    cv::Mat resized;
    cv::resize(bgr, resized, size);
    // A Net that ran at one size gives wrong maps at another: a new one for each size.
    if (size != models.detectorSize) {
        models.detector = NetOf(models.detection, "检测");
        models.detectorSize = size;
    }
    models.detector.setInput(Blob(resized, {0.485, 0.456, 0.406}, {0.229, 0.224, 0.225}));
    const cv::Mat out = models.detector.forward();
    return cv::Mat(size.height, size.width, CV_32F, const_cast<float*>(out.ptr<float>())).clone();
}

struct Reading {
    QString text;
    float mean = 0;
    float weakest = 0;
};

// The blanks between groups of digits ("138 1234 5678"), which the recogniser seldom reads: where
// two digits stand clearly further apart than the digits of the line do.
QString WithDigitGaps(const std::vector<std::pair<QString, int>>& read)
{
    const auto digit = [](const QString& s) { return s.size() == 1 && s[0].isDigit(); };
    std::vector<int> gaps;
    for (std::size_t i = 1; i < read.size(); ++i)
        if (digit(read[i - 1].first) && digit(read[i].first))
            gaps.push_back(read[i].second - read[i - 1].second);
    std::vector<int> sorted = gaps;
    std::sort(sorted.begin(), sorted.end());
    const double usual = sorted.empty() ? 0 : sorted[sorted.size() / 2];
    QString text;
    for (std::size_t i = 0; i < read.size(); ++i) {
        const bool apart = i > 0 && digit(read[i - 1].first) && digit(read[i].first) &&
                           read[i].second - read[i - 1].second >= usual * 1.45 && !text.endsWith(u' ');
        if (apart)
            text += u' ';
        text += read[i].first;
    }
    return text;
}

Reading Decode(const PpOcrModels& models, const cv::Mat& out)
{
    const int steps = out.size[1];
    const int classes = out.size[2];
    Reading reading;
    std::vector<std::pair<QString, int>> read; // each character and the step it stands at
    int previous = 0;
    reading.weakest = 1;
    for (int t = 0; t < steps; ++t) {
        const float* row = out.ptr<float>(0, t);
        const int best = int(std::max_element(row, row + classes) - row);
        if (best != 0 && best != previous && std::size_t(best) <= models.keys.size()) {
            read.emplace_back(models.keys[std::size_t(best) - 1], t);
            reading.mean += row[best];
            reading.weakest = std::min(reading.weakest, row[best]);
        }
        previous = best;
    }
    const float count = float(read.size());
    reading.mean = count > 0 ? reading.mean / count : 0;
    reading.weakest = count > 0 ? reading.weakest : 0;
    reading.text = WithDigitGaps(read).trimmed();
    return reading;
}

Reading ReadLine(PpOcrModels& models, const cv::Mat& crop)
{
    if (crop.empty())
        return {};
    const int wanted = int(std::ceil(double(LineHeight) * crop.cols / crop.rows));
    const int width = std::clamp(wanted, 1, Widths.back());
    const int graph = *std::find_if(Widths.cbegin(), Widths.cend(), [width](int w) { return w >= width; });
    cv::Mat resized;
    cv::resize(crop, resized, cv::Size(width, LineHeight));
    cv::Mat padded = cv::Mat::zeros(LineHeight, graph, CV_32FC3);
    cv::Mat floats;
    resized.convertTo(floats, CV_32FC3, 2.0 / 255, -1.0);
    floats.copyTo(padded(cv::Rect(0, 0, width, LineHeight)));
    cv::dnn::Net& net = Recogniser(models, graph);
    net.setInput(cv::dnn::blobFromImage(padded));
    return Decode(models, net.forward());
}

cv::Mat Bgr(const QImage& grey)
{
    const QImage g = grey.convertToFormat(QImage::Format_Grayscale8);
    const cv::Mat view(g.height(), g.width(), CV_8UC1, const_cast<uchar*>(g.constBits()),
                       std::size_t(g.bytesPerLine()));
    cv::Mat bgr;
    cv::cvtColor(view, bgr, cv::COLOR_GRAY2BGR);
    return bgr;
}

OcrLine LineOf(const Reading& reading, const PpOcr::Quad& quad)
{
    OcrLine line;
    line.text = reading.text;
    line.confidence = reading.weakest;
    line.box = PpOcr::BoundsOf(quad);
    return line;
}

// The quarter turns the crop of a box wants, and how sure the recogniser is of its reading then.
std::pair<int, float> BestTurn(PpOcrModels& models, const cv::Mat& crop, bool tall)
{
    const std::array<std::pair<int, cv::RotateFlags>, 2> tallTurns = {
        {{1, cv::ROTATE_90_CLOCKWISE}, {3, cv::ROTATE_90_COUNTERCLOCKWISE}}};
    std::pair<int, float> best{0, -1};
    for (int i = 0; i < 2; ++i) {
        cv::Mat turned;
        if (tall)
            cv::rotate(crop, turned, tallTurns[std::size_t(i)].second);
        else if (i == 1)
            cv::rotate(crop, turned, cv::ROTATE_180);
        else
            turned = crop;
        const int turns = tall ? tallTurns[std::size_t(i)].first : 2 * i;
        const float mean = ReadLine(models, turned).mean;
        if (mean > best.second)
            best = {turns, mean};
    }
    return best;
}

std::shared_ptr<PpOcrModels> SharedModels(const QString& folder)
{
    static std::mutex mutex;
    static std::map<QString, std::shared_ptr<PpOcrModels>> loaded;
    const std::lock_guard<std::mutex> lock(mutex);
    const QString key = QFileInfo(folder).absoluteFilePath();
    auto it = loaded.find(key);
    if (it == loaded.end())
        it = loaded.emplace(key, LoadModels(key)).first;
    return it->second;
}

} // namespace

PpOcrEngine::PpOcrEngine(const QString& folder) : m_models(SharedModels(folder))
{
    cv::setNumThreads(2);
}

PpOcrEngine::~PpOcrEngine() = default;

QString PpOcrEngine::ShippedModels()
{
    const QString model = ShippedFile(QStringLiteral("ocr/rec.onnx"));
    return QFileInfo::exists(model) ? QFileInfo(model).absolutePath() : QString();
}

QList<QRect> PpOcrEngine::lineBoxes(const QImage& grey)
{
    QList<QRect> boxes;
    const cv::Mat bgr = Bgr(grey);
    for (const PpOcr::Quad& quad : PpOcr::Boxes(ProbabilityMap(*m_models, bgr), bgr.size()))
        boxes.append(PpOcr::BoundsOf(quad));
    return boxes;
}

QList<OcrLine> PpOcrEngine::recognise(const QImage& grey, Layout layout)
{
    const cv::Mat bgr = Bgr(grey);
    QList<OcrLine> lines;
    if (layout == Layout::SingleLine) {
        const Reading reading = ReadLine(*m_models, bgr);
        const PpOcr::Quad whole = {cv::Point2f(0, 0), cv::Point2f(float(bgr.cols), 0),
                                   cv::Point2f(float(bgr.cols), float(bgr.rows)), cv::Point2f(0, float(bgr.rows))};
        if (!reading.text.isEmpty())
            lines.append(LineOf(reading, whole));
        return lines;
    }
    for (const PpOcr::Quad& quad : PpOcr::Boxes(ProbabilityMap(*m_models, bgr), bgr.size())) {
        const Reading reading = ReadLine(*m_models, PpOcr::Crop(bgr, quad));
        // Weak readings are noise: a logo, a pattern, a stroke of the border.
        if (!reading.text.isEmpty() && reading.mean >= MinLineConfidence)
            lines.append(LineOf(reading, quad));
    }
    return lines;
}

int PpOcrEngine::quarterTurnsToUpright(const QImage& grey)
{
    // Long boxes tell whether the lines run across or up and down; a few of the longest read
    // both ways tell which way up. The turn of the surest reading wins.
    const cv::Mat bgr = Bgr(grey);
    std::vector<PpOcr::Quad> quads = PpOcr::Boxes(ProbabilityMap(*m_models, bgr), bgr.size());
    const auto length = [](const PpOcr::Quad& q) {
        const QRect b = PpOcr::BoundsOf(q);
        return std::max(b.width(), b.height());
    };
    std::sort(quads.begin(), quads.end(), [&](const auto& a, const auto& b) { return length(a) > length(b); });
    std::array<float, 4> score{};
    int used = 0;
    for (const PpOcr::Quad& quad : quads) {
        const QRect b = PpOcr::BoundsOf(quad);
        const bool tall = b.height() >= 2 * b.width();
        if (!tall && b.width() < 2 * b.height())
            continue;
        const auto [turns, mean] = BestTurn(*m_models, PpOcr::Crop(bgr, quad, false), tall);
        score[std::size_t(turns)] += mean;
        if (++used == 3)
            break;
    }
    return int(std::max_element(score.cbegin(), score.cend()) - score.cbegin());
}
