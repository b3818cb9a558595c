#include "cardscan/ppocrengine.h"

#include "cardfile/paths.h"
#include "cardrecord/error.h"
#include "cardscan/ppocrgeometry.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <array>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <map>
#include <mutex>
#include <numeric>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

// A recognition Net of one width, and when it last read a line.
struct Recognition {
    cv::dnn::Net net;
    quint64 used = 0;
};

// The models as loaded: the graphs' bytes (a detection Net is made for each detection, a
// recognition Net for each width, by patching the width's varint), and the dictionary.
struct PpOcrModels {
    QByteArray detection;
    QByteArray recognition;
    qsizetype widthOffset = -1;
    std::vector<QString> keys;
    std::map<int, Recognition> recognisers;
    quint64 readings = 0;
};

namespace {

// The recognition graph's widths: each line is read by the smallest that holds it. The time a
// reading takes grows with the width, padding included: narrow steps waste little.
constexpr std::array<int, 8> Widths = {160, 320, 480, 640, 800, 960, 1280, 1600};
constexpr int LineHeight = 48;
// The lines are found on the picture scaled to this on its long side: a card that fills it keeps
// its small print some 15 pixels high, enough for DB (at 640 a large bold name of two characters
// was missed), and its map is read in one band, in half the time 960 took in bands. The lines
// are read from the picture at its own size.
constexpr int DetectionSide = 800;
// Which way the lines run needs no fine map.
constexpr int TurnDetectionSide = 640;
// A reading this sure of itself settles which way up the card is without reading it turned.
constexpr float SureUpright = 0.85f;
// A recognition Net holds some 20 MB of its own (the weights as its layers lay them out) and
// buffers that grow with its width (35 MB more at 1600): no more than this many are kept loaded,
// the least recently used given up first. Making one again takes about 25 ms, and its first
// reading 10 ms more than the next.
constexpr std::size_t KeptRecognisers = 2;
constexpr float MinLineConfidence = 0.5f;
// Each step of the recogniser's output stands for this many columns of its input.
constexpr int StepPixels = 8;
// The narrowest blank (in the 48-pixel crop) between two digits that can be a space.
constexpr int MinDigitBlank = 10;
// The fewest digits of a number printed in groups (a telephone number without its area code).
constexpr int MinGroupedDigits = 7;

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

void MakeRoom(PpOcrModels& models)
{
    while (models.recognisers.size() >= KeptRecognisers) {
        const auto oldest =
            std::min_element(models.recognisers.begin(), models.recognisers.end(),
                             [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
        models.recognisers.erase(oldest);
    }
}

cv::dnn::Net& Recogniser(PpOcrModels& models, int width)
{
    auto it = models.recognisers.find(width);
    if (it == models.recognisers.end()) {
        MakeRoom(models);
        QByteArray bytes = models.recognition;
        // A two-byte varint: the low seven bits with the continuation bit, then the rest.
        bytes[models.widthOffset] = char(0x80 | (width & 0x7f));
        bytes[models.widthOffset + 1] = char(width >> 7);
        it = models.recognisers.emplace(width, Recognition{NetOf(bytes, "识别"), 0}).first;
    }
    it->second.used = ++models.readings;
    return it->second.net;
}

// Normalised per channel into an NCHW blob.
cv::Mat Blob(const cv::Mat& bgr, const cv::Scalar& mean, const cv::Scalar& deviation)
{
    cv::Mat floats;
    bgr.convertTo(floats, CV_32FC3, 1.0 / 255);
    floats = (floats - mean) / deviation;
    return cv::dnn::blobFromImage(floats);
}

// The rows of a detection canvas read at once: a Net's buffers grow with its input (some 150 MB
// for a whole 960 x 576 canvas), so a larger one is read in bands of the same size. A card at 800
// on its long side fits one.
constexpr int BandPixels = 800 * 480;
// The rows a band reads beyond its own on each side, so that lines cut by its edge keep their
// surroundings.
constexpr int BandOverlap = 64;

// The probability map of a canvas (sides multiples of 32), read band by band: each band's own
// rows taken from its map, those it reads beyond them for context left.
cv::Mat BandedMap(const PpOcrModels& models, const cv::Mat& blob, const cv::Size& size)
{
    const int bands = std::max(1, (size.area() + BandPixels - 1) / BandPixels);
    const int height = std::min(size.height, (size.height / bands + 2 * BandOverlap + 31) / 32 * 32);
    // One Net for the bands, all of one size: a Net that ran at one size gives wrong maps at
    // another. It is made for each detection (about 25 ms), so that its buffers do not stay
    // while the lines are read.
    cv::dnn::Net detector = NetOf(models.detection, "检测");
    cv::Mat map(size, CV_32F);
    for (int band = 0; band < bands; ++band) {
        const int own = band * size.height / bands;
        const int ownEnd = (band + 1) * size.height / bands;
        const int top = std::clamp(own - BandOverlap, 0, size.height - height);
        const cv::Range rows[] = {cv::Range::all(), cv::Range::all(), cv::Range(top, top + height), cv::Range::all()};
        detector.setInput(blob(rows).clone());
        const cv::Mat out = detector.forward();
        const cv::Mat probabilities(height, size.width, CV_32F, const_cast<float*>(out.ptr<float>()));
        probabilities.rowRange(own - top, ownEnd - top).copyTo(map.rowRange(own, ownEnd));
    }
    return map;
}

cv::Mat ProbabilityMap(const PpOcrModels& models, const cv::Mat& bgr, int longest = DetectionSide)
{
    const double factor = std::min(1.0, double(longest) / std::max(bgr.cols, bgr.rows));
    const auto side = [factor](int n) { return std::max(32, int(std::lround(n * factor / 32)) * 32); };
    const cv::Size size(side(bgr.cols), side(bgr.rows));
    cv::Mat resized;
    cv::resize(bgr, resized, size);
    cv::Mat map = BandedMap(models, Blob(resized, {0.485, 0.456, 0.406}, {0.229, 0.224, 0.225}), size);
#ifdef __GLIBC__
    // The detection's buffers, freed, would stay with the process, scattered among the
    // recognisers' allocations: a run of pictures would keep growing.
    malloc_trim(0);
#endif
    return map;
}

struct Reading {
    QString text;
    float mean = 0;
    float weakest = 0;
};

// The runs of columns of a line's crop that hold no ink, as [first, last + 1): the crop made black
// and white (Otsu), a column blank when at most one of its pixels is dark.
std::vector<std::pair<int, int>> BlankRuns(const cv::Mat& bgr)
{
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    cv::Mat ink;
    cv::threshold(grey, ink, 0, 1, cv::THRESH_BINARY_INV | cv::THRESH_OTSU);
    cv::Mat columns;
    cv::reduce(ink, columns, 0, cv::REDUCE_SUM, CV_32S);
    std::vector<std::pair<int, int>> runs;
    for (int x = 0; x < columns.cols; ++x) {
        if (columns.at<int>(0, x) > 1)
            continue;
        if (!runs.empty() && runs.back().second == x)
            ++runs.back().second;
        else
            runs.emplace_back(x, x + 1);
    }
    return runs;
}

// The widest blank between the columns of two characters' steps.
int BlankBetween(const std::vector<std::pair<int, int>>& runs, int from, int to)
{
    int widest = 0;
    for (const auto& [first, end] : runs)
        if (first < to && end > from)
            widest = std::max(widest, end - first);
    return widest;
}

// The digits of the number each character stands in (digits with blanks, hyphens, brackets and
// a plus between them); 0 outside numbers.
std::vector<int> NumberDigits(const std::vector<std::pair<QString, int>>& read)
{
    const auto part = [](const QString& s) {
        return s.size() == 1 && (s[0].isDigit() || QStringLiteral(" -()+").contains(s[0]));
    };
    std::vector<int> digits(read.size(), 0);
    for (std::size_t start = 0; start < read.size();) {
        std::size_t end = start;
        int count = 0;
        while (end < read.size() && part(read[end].first))
            count += read[end++].first[0].isDigit() ? 1 : 0;
        for (std::size_t i = start; i < end; ++i)
            digits[i] = count;
        start = end == start ? end + 1 : end;
    }
    return digits;
}

// The blanks between groups of digits ("138 1234 5678"), which the recogniser seldom reads: where
// the crop shows two digits clearly further apart than the digits of the line stand.
QString WithDigitGaps(const std::vector<std::pair<QString, int>>& read, const std::vector<std::pair<int, int>>& runs)
{
    const auto digit = [](const QString& s) { return s.size() == 1 && s[0].isDigit(); };
    const auto column = [](int step) { return step * StepPixels + StepPixels / 2; };
    // The bracket closing an area code, "(0731) 4949653": the blank after it is one between groups.
    const auto closing = [](const QString& s) { return s == u")" || s == u"）"; };
    // A "1" is narrow in its cell, and so is a bracket: the blank beside one is wider by its cell's
    // empty sides.
    const auto ones = [&](std::size_t i) {
        return int(read[i - 1].first == u"1" || closing(read[i - 1].first)) + int(read[i].first == u"1");
    };
    std::vector<int> gaps(read.size(), -1);
    std::vector<int> sorted; // the blanks between digits other than "1", where most are no space
    for (std::size_t i = 1; i < read.size(); ++i)
        if ((digit(read[i - 1].first) || closing(read[i - 1].first)) && digit(read[i].first)) {
            gaps[i] = BlankBetween(runs, column(read[i - 1].second), column(read[i].second));
            if (ones(i) == 0)
                sorted.push_back(gaps[i]);
        }
    std::sort(sorted.begin(), sorted.end());
    const int usual = sorted.empty() ? 0 : sorted[sorted.size() / 3];
    const double apart = std::max(usual * 2.2, double(MinDigitBlank));
    const std::vector<int> digits = NumberDigits(read);
    QString text;
    for (std::size_t i = 0; i < read.size(); ++i) {
        // Only a phone number's digits come in groups: a house number (116号) stays whole.
        if (gaps[i] >= 0 && digits[i] >= MinGroupedDigits && gaps[i] >= apart * (1 + 0.6 * ones(i)) &&
            !text.endsWith(u' '))
            text += u' ';
        text += read[i].first;
    }
    return text;
}

Reading Decode(const PpOcrModels& models, const cv::Mat& out, const std::vector<std::pair<int, int>>& runs)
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
    reading.text = WithDigitGaps(read, runs).trimmed();
    return reading;
}

// The width a crop is read at.
int ReadWidth(const cv::Mat& crop)
{
    const int wanted = int(std::ceil(double(LineHeight) * crop.cols / std::max(1, crop.rows)));
    return std::clamp(wanted, 1, Widths.back());
}

// The graph's width that holds a crop's.
int GraphWidth(int width)
{
    return *std::find_if(Widths.cbegin(), Widths.cend(), [width](int w) { return w >= width; });
}

// What a reading costs, in milliseconds: about as much for each column of the graph, and for a
// width whose Net is not loaded its making and its slower first reading besides.
constexpr double MillisecondsAColumn = 0.11;
constexpr double MillisecondsToMake = 35;

// The widest graph a line is read by: padding many times its width makes the recogniser lose a
// short line (a name of two characters read as nothing).
int WidestFor(int width)
{
    return std::max(2 * width, width + 160);
}

// The graphs that read lines of these widths: of the pairs of widths that can be kept loaded
// together, the one that costs least in all (a width loaded already needs no making), each line
// read by the narrowest of the two that holds it and is not too wide for it, else by its own. A
// page's lines of six widths read by six graphs would make a Net for most of them.
std::vector<int> GraphsFor(const PpOcrModels& models, const std::vector<int>& widths)
{
    static_assert(KeptRecognisers == 2, "a choice of two widths");
    const auto make = [&models](int graph) { return models.recognisers.count(graph) != 0 ? 0.0 : MillisecondsToMake; };
    const auto graphOf = [](int width, int narrow, int wide) {
        const int graph = width <= narrow ? narrow : wide;
        return width <= graph && graph <= std::max(WidestFor(width), GraphWidth(width)) ? graph : GraphWidth(width);
    };
    double least = -1;
    std::pair<int, int> chosen;
    for (int narrow : Widths)
        for (int wide : Widths) {
            if (narrow > wide)
                continue;
            double cost = make(narrow) + (wide != narrow ? make(wide) : 0.0);
            for (int w : widths) {
                const int graph = graphOf(w, narrow, wide);
                cost += MillisecondsAColumn * graph + (graph != narrow && graph != wide ? MillisecondsToMake : 0.0);
            }
            if (least < 0 || cost < least) {
                least = cost;
                chosen = {narrow, wide};
            }
        }
    std::vector<int> graphs;
    for (int w : widths)
        graphs.push_back(graphOf(w, chosen.first, chosen.second));
    return graphs;
}

// The crop read by the graph of that width (at least its own).
Reading ReadLine(PpOcrModels& models, const cv::Mat& crop, int graph)
{
    if (crop.empty())
        return {};
    const int width = std::min(ReadWidth(crop), graph);
    cv::Mat resized;
    cv::resize(crop, resized, cv::Size(width, LineHeight));
    cv::Mat padded = cv::Mat::zeros(LineHeight, graph, CV_32FC3);
    cv::Mat floats;
    resized.convertTo(floats, CV_32FC3, 2.0 / 255, -1.0);
    floats.copyTo(padded(cv::Rect(0, 0, width, LineHeight)));
    cv::dnn::Net& net = Recogniser(models, graph);
    net.setInput(cv::dnn::blobFromImage(padded));
    return Decode(models, net.forward(), BlankRuns(resized));
}

Reading ReadLine(PpOcrModels& models, const cv::Mat& crop)
{
    return ReadLine(models, crop, GraphsFor(models, {ReadWidth(crop)}).front());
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

// How sure the recogniser is of the crop's reading once turned clockwise by quarter turns.
float MeanTurned(PpOcrModels& models, const cv::Mat& crop, int turns)
{
    static constexpr std::array<cv::RotateFlags, 3> flags = {cv::ROTATE_90_CLOCKWISE, cv::ROTATE_180,
                                                             cv::ROTATE_90_COUNTERCLOCKWISE};
    if (turns % 4 == 0)
        return ReadLine(models, crop).mean;
    cv::Mat turned;
    cv::rotate(crop, turned, flags[std::size_t(turns % 4 - 1)]);
    return ReadLine(models, turned).mean;
}

// The start of a long line, some ten characters: which way up they stand is as plain as the whole
// line's, and read in a third of the time.
cv::Mat TrialPart(const cv::Mat& crop)
{
    constexpr int TrialCharacters = 10;
    if (crop.cols >= crop.rows)
        return crop.colRange(0, std::min(crop.cols, crop.rows * TrialCharacters));
    return crop.rowRange(0, std::min(crop.rows, crop.cols * TrialCharacters));
}

enum class Run { Across, Down, Unclear };

// Whether the lines run across or up and down, by the shape of most of the long boxes; the
// boxes of that run, longest first (all of them, largest first, when it is unclear).
std::pair<Run, std::vector<PpOcr::Quad>> LongBoxes(std::vector<PpOcr::Quad> quads)
{
    const auto size = [](const PpOcr::Quad& q) { return PpOcr::BoundsOf(q).size(); };
    std::vector<PpOcr::Quad> across;
    std::vector<PpOcr::Quad> down;
    for (const PpOcr::Quad& quad : quads) {
        const QSize s = size(quad);
        if (s.width() >= 2 * s.height())
            across.push_back(quad);
        else if (s.height() >= 2 * s.width())
            down.push_back(quad);
    }
    const auto longest = [&](const PpOcr::Quad& a, const PpOcr::Quad& b) {
        const QSize sa = size(a);
        const QSize sb = size(b);
        return std::max(sa.width(), sa.height()) > std::max(sb.width(), sb.height());
    };
    Run run = across.size() > down.size() ? Run::Across : down.empty() ? Run::Unclear : Run::Down;
    std::vector<PpOcr::Quad>& chosen = run == Run::Across ? across : run == Run::Down ? down : quads;
    std::sort(chosen.begin(), chosen.end(), longest);
    return {run, chosen};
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
    const std::vector<PpOcr::Quad> quads = PpOcr::Boxes(ProbabilityMap(*m_models, bgr), bgr.size());
    std::vector<cv::Mat> crops;
    for (const PpOcr::Quad& quad : quads)
        crops.push_back(PpOcr::Crop(bgr, quad));
    std::vector<int> widths;
    for (const cv::Mat& crop : crops)
        widths.push_back(ReadWidth(crop));
    const std::vector<int> graphs = GraphsFor(*m_models, widths);
    // By graph, those of a graph loaded already first, so that making another does not give it up.
    const auto loaded = [this](int graph) { return m_models->recognisers.count(graph) != 0; };
    std::vector<std::size_t> order(quads.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return std::pair(!loaded(graphs[a]), graphs[a]) < std::pair(!loaded(graphs[b]), graphs[b]);
    });
    std::vector<Reading> readings(quads.size());
    for (std::size_t i : order)
        readings[i] = ReadLine(*m_models, crops[i], graphs[i]);
    for (std::size_t i = 0; i < quads.size(); ++i) {
        // Weak readings are noise: a logo, a pattern, a stroke of the border.
        if (!readings[i].text.isEmpty() && readings[i].mean >= MinLineConfidence)
            lines.append(LineOf(readings[i], quads[i]));
    }
    return lines;
}

int PpOcrEngine::quarterTurnsToUpright(const QImage& grey)
{
    // The boxes' shape tells whether the lines run across or up and down; the longest lines read
    // the two ways left tell which way up. A long line read sure upright settles it at once:
    // most cards come the right way up, and reading turned text costs as much as reading it.
    const cv::Mat bgr = Bgr(grey);
    const auto [run, quads] = LongBoxes(PpOcr::Boxes(ProbabilityMap(*m_models, bgr, TurnDetectionSide), bgr.size()));
    const std::vector<int> turns = run == Run::Across ? std::vector<int>{0, 2}
                                   : run == Run::Down ? std::vector<int>{1, 3}
                                                      : std::vector<int>{0, 1, 2, 3};
    std::array<float, 4> score{};
    for (std::size_t i = 0; i < quads.size() && i < 3; ++i) {
        const cv::Mat crop = TrialPart(PpOcr::Crop(bgr, quads[i], false));
        const float first = MeanTurned(*m_models, crop, turns.front());
        // A long line read sure the first way tried settles it, whether the lines run across or down.
        if (i == 0 && run != Run::Unclear && first >= SureUpright)
            return turns.front();
        score[std::size_t(turns.front())] += first;
        for (std::size_t t = 1; t < turns.size(); ++t)
            score[std::size_t(turns[t])] += MeanTurned(*m_models, crop, turns[t]);
        // One line read clearly better one way than the others is enough.
        std::array<float, 4> sorted = score;
        std::sort(sorted.begin(), sorted.end(), std::greater<>());
        if (sorted[0] - sorted[1] >= 0.3f * float(i + 1))
            break;
    }
    return int(std::max_element(score.cbegin(), score.cend()) - score.cbegin());
}
