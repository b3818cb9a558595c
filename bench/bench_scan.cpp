// Accuracy and speed of scanning paper cards (cardscan/). Draws its own cards (tests/support/
// scansamples: four common layouts, Debian's CJK fonts), as clean scans, phone photos, photos turned
// by quarter turns and photos taken at an angle, reads each with CardScanner (PP-OCR where its
// models are shipped; --tesseract for Tesseract) and the scans and photos with plain Tesseract (the
// whole picture as it is, chi_sim + eng, and simple label rules), and prints the share of fields
// read exactly right per field and per kind of picture, names apart, the time a picture takes and
// the peak memory: the table of docs/performance.md.
//   bench_scan [--cards N] [--seed S] [--save DIR] [--show-misses] [--memory] [--no-baseline] [--tesseract]
//              [--text-height PX] [--line-by-line]
//   bench_scan --folder DIR [--show-misses]   the pictures of DIR and their fields in DIR/truth.json,
//                                             as bench_scan_cards.py draws them (cards of another drawer)
//   bench_scan --dump PICTURE      the lines the scanner read
//   bench_scan --draw "NAME|TITLE|COMPANY|MOBILE|TEL|FAX|EMAIL|ADDRESS|WEB" LAYOUT FONT FILE.png
#include "cardrecord/error.h"
#include "cardscan/cardscanner.h"
#include "cardscan/scanpicture.h"
#include "cardscan/tesseractengine.h"
#include "tests/support/scansamples.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTransform>
#include <cstdio>
#include <map>

namespace {

using ScanSamples::Truth;

// The kinds of picture each card is read as.
constexpr const char* Kinds[] = {"clean", "photo", "turned", "angled"};

// Counts for one group of pictures. A field counts in printed when the card has it and in right
// when it was also read exactly, so right never exceeds printed.
struct Tally {
    std::array<int, ScanFieldCount> right{};
    std::array<int, ScanFieldCount> printed{};
    int spurious = 0; // a field filled that the card does not have
    int pictures = 0;
    double seconds = 0;
    double slowest = 0;

    // Compares one reading with its card. A field the card lacks can only raise spurious and stays
    // out of the percentages; a printed field left empty or read with one wrong character counts
    // as a miss. The picture count and the times are left to the caller.
    void add(const Truth& truth, const Truth& read)
    {
        for (int i = 0; i < ScanFieldCount; ++i) {
            if (truth[std::size_t(i)].isEmpty()) {
                spurious += read[std::size_t(i)].isEmpty() ? 0 : 1;
                continue;
            }
            ++printed[std::size_t(i)];
            right[std::size_t(i)] += truth[std::size_t(i)] == read[std::size_t(i)] ? 1 : 0;
        }
    }
    int allRight() const
    {
        int n = 0;
        for (int r : right)
            n += r;
        return n;
    }
    int allPrinted() const
    {
        int n = 0;
        for (int p : printed)
            n += p;
        return n;
    }
};

// Shows a dash when there was nothing to read, which also avoids dividing by zero. The 100.0 makes
// the division floating-point: 7 of 9 gives 77.8 %.
QString Percent(int right, int all)
{
    return all == 0 ? QStringLiteral("–") : QString::number(100.0 * right / all, 'f', 1) + QStringLiteral(" %");
}

// Flushed at once, so misses appear while a long run is still going on.
void Print(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// Plain Tesseract: the whole picture as it came, one read, and simple rules: a line that begins
// with a label is that field; the first short Chinese line is the name; a line with 公司 is the
// company; a line with a title word is the title; no repairs.
Truth PlainRead(OcrEngine& engine, const QImage& picture)
{
    Truth read;
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    static const QRegularExpression label(QStringLiteral(
        "^(手机|移动电话|Mobile|M|电话|Tel|T|传真|Fax|F|邮箱|Email|E|地址|Add|A|网址|Web|W)\\s*[:：]\\s*(.*)$"));
    static const QRegularExpression han(QStringLiteral("^[\\x{4e00}-\\x{9fff}]{2,4}$"));
    static const QRegularExpression titleWords(
        QStringLiteral("经理|总监|主管|工程师|设计师|助理|顾问|董事|代表|专员|主任|架构师"));
    auto set = [&read](ScanField field, const QString& value) {
        if (read[std::size_t(field)].isEmpty())
            read[std::size_t(field)] = value;
    };
    for (const OcrLine& line : engine.recognise(grey, OcrEngine::Layout::Page)) {
        QString compact = line.text;
        compact.remove(QRegularExpression(QStringLiteral("(?<=[\\x{4e00}-\\x{9fff}])\\s+(?=[\\x{4e00}-\\x{9fff}])")));
        const QRegularExpressionMatch m = label.match(compact);
        if (m.hasMatch()) {
            const QString l = m.captured(1);
            const QString v = m.captured(2).trimmed();
            if (l == u"手机" || l == u"移动电话" || l == u"Mobile" || l == u"M")
                set(ScanField::Mobile, v);
            else if (l == u"电话" || l == u"Tel" || l == u"T")
                set(ScanField::Telephone, v);
            else if (l == u"传真" || l == u"Fax" || l == u"F")
                set(ScanField::Fax, v);
            else if (l == u"邮箱" || l == u"Email" || l == u"E")
                set(ScanField::Email, v);
            else if (l == u"地址" || l == u"Add" || l == u"A")
                set(ScanField::Address, v);
            else
                set(ScanField::Web, v);
        } else if (compact.contains(QStringLiteral("公司"))) {
            set(ScanField::Company, compact);
        } else if (han.match(compact).hasMatch()) {
            set(ScanField::Name, compact);
        } else if (compact.contains(titleWords)) {
            set(ScanField::Title, compact);
        }
    }
    return read;
}

// A figure of /proc/self/status in megabytes: VmHWM the most the process held at once, VmRSS what
// it holds now.
double StatusMegabytes(const QByteArray& key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(QByteArray(key + ':')))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
}

// A picture the scanner rejects with an error gives an all-empty reading: each printed field then
// counts as missed, and the run goes on with the next picture.
Truth ScanRead(CardScanner& scanner, const QImage& picture)
{
    Truth read;
    try {
        const CardScan scan = scanner.scanImage(picture, QStringLiteral("bench"));
        for (int i = 0; i < ScanFieldCount; ++i)
            read[std::size_t(i)] = scan.fields[std::size_t(i)].value;
    } catch (const VelmoraError&) {
    }
    return read;
}

// The lines of one picture as the scanner read them.
int Dump(const QString& path)
{
    CardScanner scanner;
    try {
        const CardScan scan = scanner.scan(path);
        Print(QStringLiteral("%1: skew %2, quarter turns %3, scale %4\n")
                  .arg(scanner.engineName())
                  .arg(scan.skewDegrees)
                  .arg(scan.quarterTurns)
                  .arg(scan.scale));
        for (const OcrLine& line : scan.lines) {
            QString words;
            for (const OcrWord& w : line.parts())
                words += QStringLiteral(" [%1 h%2 x%3 c%4]")
                             .arg(w.text)
                             .arg(w.box.height())
                             .arg(w.box.left())
                             .arg(qRound(w.confidence * 100));
            Print(QStringLiteral("line y%1 h%2:%3\n").arg(line.box.top()).arg(line.box.height()).arg(words));
        }
        QString name;
        for (const OcrWord& w : scan.nameLine.parts())
            name += QStringLiteral(" [%1 c%2]").arg(w.text).arg(qRound(w.confidence * 100));
        Print(QStringLiteral("name:%1\n").arg(name));
    } catch (const VelmoraError& e) {
        Print(e.text() + u'\n');
    }
    return 0;
}

// One card drawn: "name|title|...|web" LAYOUT FONT FILE.png
int Draw(const QStringList& args)
{
    const QStringList values = args[0].split(u'|');
    Truth truth;
    for (int f = 0; f < ScanFieldCount; ++f)
        truth[std::size_t(f)] = values.value(f);
    return ScanSamples::DrawCard(truth, ScanSamples::Layout(args[1].toInt()), args[2]).save(args[3]) ? 0 : 1;
}

struct Settings {
    int cards = 3;
    quint32 seed = 20240601;
    QString save;
    QString folder; // pictures drawn elsewhere, with their truth
    bool showMisses = false;
    bool memory = false; // the memory held after each picture
    bool baseline = true;
    bool tesseract = false; // the scan with Tesseract even where PP-OCR's models are shipped
    CardScanner::Options options;
};

Settings ReadSettings(const QStringList& args)
{
    Settings settings;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const bool value = i + 1 < args.size();
        if (args[i] == u"--cards" && value)
            settings.cards = args[++i].toInt();
        else if (args[i] == u"--seed" && value)
            settings.seed = args[++i].toUInt();
        else if (args[i] == u"--save" && value)
            settings.save = args[++i];
        else if (args[i] == u"--folder" && value)
            settings.folder = args[++i];
        else if (args[i] == u"--show-misses")
            settings.showMisses = true;
        else if (args[i] == u"--memory")
            settings.memory = true;
        else if (args[i] == u"--text-height" && value)
            settings.options.textHeight = args[++i].toInt();
        else if (args[i] == u"--line-by-line")
            settings.options.lineByLine = true;
        else if (args[i] == u"--tesseract")
            settings.tesseract = true;
        else if (args[i] == u"--no-baseline")
            settings.baseline = false;
    }
    return settings;
}

// The cards drawn and read, each as a clean scan, a photo, a turned photo and an angled one, tallied by kind of
// picture, layout and font.
class Run {
public:
    Run(const Settings& settings, CardScanner& scanner, OcrEngine* plain)
        : m_settings(settings), m_scanner(scanner), m_plain(plain), m_random(settings.seed)
    {
    }

    void card(int layout, const QString& font)
    {
        const Truth truth = ScanSamples::RandomCard(m_random);
        const QImage clean = ScanSamples::DrawCard(truth, ScanSamples::Layout(layout), font);
        const double degrees = (m_random.generateDouble() * 2 - 1) * 4.0;
        const int quality = 60 + m_random.bounded(21);
        const QImage photo = ScanSamples::PhotoOf(clean, degrees, quality, m_random);
        const int turns = 1 + m_random.bounded(3);
        const QImage turned =
            ScanSamples::PhotoOf(clean, -degrees, quality, m_random).transformed(QTransform().rotate(90.0 * turns));
        const QImage angled = ScanSamples::AngledPhotoOf(clean, m_random);
        ++m_number;
        for (const auto& [kind, picture] : {std::pair{QStringLiteral("clean"), clean},
                                            {QStringLiteral("photo"), photo},
                                            {QStringLiteral("turned"), turned},
                                            {QStringLiteral("angled"), angled}}) {
            if (!m_settings.save.isEmpty())
                picture.save(QStringLiteral("%1/%2-%3.png")
                                 .arg(m_settings.save)
                                 .arg(m_number, 3, 10, QLatin1Char('0'))
                                 .arg(kind));
            read(truth, kind, picture, ScanSamples::LayoutName(ScanSamples::Layout(layout)), font);
        }
    }

    int number() const { return m_number; }
    void setNumber(int number) { m_number = number; }
    std::map<QString, Tally>& tallies() { return m_tallies; }

    void read(const Truth& truth, const QString& kind, const QImage& picture, const QString& layout,
              const QString& font)
    {
        QElapsedTimer timer;
        timer.start();
        const Truth read = ScanRead(m_scanner, picture);
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (m_settings.memory)
            Print(QStringLiteral("  #%1 %2: %3 MB held, %4 MB at most\n")
                      .arg(m_number)
                      .arg(kind)
                      .arg(StatusMegabytes("VmRSS"), 0, 'f', 0)
                      .arg(StatusMegabytes("VmHWM"), 0, 'f', 0));
        for (const QString& key :
             {QString(QStringLiteral("scan ") + kind), QStringLiteral("scan %1 / %2").arg(kind, layout),
              QStringLiteral("scan %1 / %2").arg(kind, font)}) {
            Tally& t = m_tallies[key];
            t.add(truth, read);
            ++t.pictures;
            t.seconds += seconds;
            t.slowest = std::max(t.slowest, seconds);
        }
        if (m_settings.showMisses) {
            for (int i = 0; i < ScanFieldCount; ++i)
                if (truth[std::size_t(i)] != read[std::size_t(i)])
                    Print(QStringLiteral("  #%1 %2 %3 %4 %5: \"%6\" read \"%7\"\n")
                              .arg(m_number)
                              .arg(kind, layout, font, QString::fromLatin1(FieldRules::Key(ScanField(i))),
                                   truth[std::size_t(i)], read[std::size_t(i)]));
        }
        if (m_plain && (kind == u"clean" || kind == u"photo"))
            readPlain(truth, kind, picture);
    }

private:
    void readPlain(const Truth& truth, const QString& kind, const QImage& picture)
    {
        QElapsedTimer timer;
        timer.start();
        const Truth plainRead = PlainRead(*m_plain, picture);
        Tally& t = m_tallies[QStringLiteral("plain ") + kind];
        t.add(truth, plainRead);
        ++t.pictures;
        t.seconds += timer.nsecsElapsed() / 1e9;
    }

    const Settings& m_settings;
    CardScanner& m_scanner;
    OcrEngine* m_plain; // null without the baseline
    QRandomGenerator m_random;
    std::map<QString, Tally> m_tallies; // "scan clean", "plain photo", "scan photo / name centre", ...
    int m_number = 0;
};

// The share of fields read right, per field and in all, for each kind of picture and reader.
void PrintFieldTable(std::map<QString, Tally>& tallies, bool baseline)
{
    QString header = QStringLiteral("| Field |");
    QString rule = QStringLiteral("|---|");
    QStringList columns = {QStringLiteral("scan clean"), QStringLiteral("scan photo"), QStringLiteral("scan turned"),
                           QStringLiteral("scan angled")};
    if (baseline)
        columns << QStringLiteral("plain clean") << QStringLiteral("plain photo");
    for (const QString& c : columns) {
        header += u' ' + c + QStringLiteral(" |");
        rule += QStringLiteral("---:|");
    }
    Print(header + u'\n' + rule + u'\n');
    for (int i = 0; i < ScanFieldCount; ++i) {
        QString row = QStringLiteral("| %1 (%2) |")
                          .arg(FieldRules::Label(ScanField(i)), QString::fromLatin1(FieldRules::Key(ScanField(i))));
        for (const QString& c : columns) {
            const Tally& t = tallies[c];
            row += u' ' + Percent(t.right[std::size_t(i)], t.printed[std::size_t(i)]) + QStringLiteral(" |");
        }
        Print(row + u'\n');
    }
    QString all = QStringLiteral("| **all fields** |");
    QString spurious = QStringLiteral("| fields filled that the card lacks |");
    QString time = QStringLiteral("| time a picture (mean / slowest) |");
    for (const QString& c : columns) {
        const Tally& t = tallies[c];
        all += QStringLiteral(" **%1** |").arg(Percent(t.allRight(), t.allPrinted()));
        spurious += QStringLiteral(" %1 |").arg(t.spurious);
        time += t.slowest > 0
                    ? QStringLiteral(" %1 s / %2 s |").arg(t.seconds / t.pictures, 0, 'f', 2).arg(t.slowest, 0, 'f', 2)
                    : QStringLiteral(" %1 s |").arg(t.seconds / std::max(1, t.pictures), 0, 'f', 2);
    }
    Print(all + u'\n' + spurious + u'\n' + time + u'\n');
}

// Names apart (the field a card is filed by), and the time over all the scan's pictures.
void PrintSummary(std::map<QString, Tally>& tallies)
{
    int names = 0;
    int printed = 0;
    Tally all;
    for (const char* kind : Kinds) {
        const Tally& t = tallies[QStringLiteral("scan ") + QLatin1String(kind)];
        names += t.right[std::size_t(ScanField::Name)];
        printed += t.printed[std::size_t(ScanField::Name)];
        all.pictures += t.pictures;
        all.seconds += t.seconds;
        all.slowest = std::max(all.slowest, t.slowest);
    }
    Print(QStringLiteral("\nnames exactly right: %1 of %2 (%3); a picture %4 s on average, %5 s the slowest; "
                         "peak memory %6 MB\n")
              .arg(names)
              .arg(printed)
              .arg(Percent(names, printed))
              .arg(all.seconds / std::max(1, all.pictures), 0, 'f', 2)
              .arg(all.slowest, 0, 'f', 2)
              .arg(StatusMegabytes("VmHWM"), 0, 'f', 0));
}

// The scan's share of fields read right by layout and by font.
void PrintGroupTable(std::map<QString, Tally>& tallies, const QStringList& groups)
{
    Print(QStringLiteral(
        "\n| Scan, by layout and font | clean | photo | turned | angled |\n|---|---:|---:|---:|---:|\n"));
    for (const QString& g : groups) {
        QString row = QStringLiteral("| %1 |").arg(g);
        for (const char* kind : Kinds) {
            const Tally& t = tallies[QStringLiteral("scan %1 / %2").arg(QLatin1String(kind), g)];
            row += QStringLiteral(" %1 |").arg(Percent(t.allRight(), t.allPrinted()));
        }
        Print(row + u'\n');
    }
}

// The pictures of a folder and their printed fields (truth.json: file, kind, layout, font and
// fields by key), read and tallied as the cards drawn here are. The picture is decoded before the
// clock starts, as the drawn ones are in memory.
int ReadFolder(const Settings& settings, CardScanner& scanner)
{
    QFile file(settings.folder + QStringLiteral("/truth.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        Print(QStringLiteral("cannot read %1: %2\n").arg(file.fileName(), file.errorString()));
        return 1;
    }
    const QJsonArray pictures = QJsonDocument::fromJson(file.readAll()).array();
    Run run(settings, scanner, nullptr);
    QStringList layouts;
    QStringList fonts;
    for (const QJsonValue& value : pictures) {
        const QJsonObject entry = value.toObject();
        const QJsonObject fields = entry[QStringLiteral("fields")].toObject();
        Truth truth;
        for (int i = 0; i < ScanFieldCount; ++i)
            truth[std::size_t(i)] = fields[QLatin1String(FieldRules::Key(ScanField(i)))].toString();
        const QString name = entry[QStringLiteral("file")].toString();
        const QString layout = entry[QStringLiteral("layout")].toString();
        const QString font = entry[QStringLiteral("font")].toString();
        if (!layouts.contains(layout))
            layouts << layout;
        if (!fonts.contains(font))
            fonts << font;
        run.setNumber(name.section(u'-', 0, 0).toInt());
        run.read(truth, entry[QStringLiteral("kind")].toString(), ScanPicture::Load(settings.folder + u'/' + name),
                 layout, font);
    }
    Print(QStringLiteral("%1 pictures of %2\n\n").arg(pictures.size()).arg(settings.folder));
    PrintFieldTable(run.tallies(), false);
    PrintGroupTable(run.tallies(), layouts + fonts);
    PrintSummary(run.tallies());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == u"--dump" && i + 1 < args.size())
            return Dump(args[i + 1]);
        if (args[i] == u"--draw" && i + 4 < args.size())
            return Draw(args.mid(i + 1, 4));
    }
    const Settings settings = ReadSettings(args);
    const QStringList fonts = ScanSamples::Fonts();
    if (fonts.isEmpty()) {
        Print(QStringLiteral("no CJK font installed (fonts-wqy-zenhei, fonts-wqy-microhei, fonts-arphic-uming)\n"));
        return 1;
    }
    if (!settings.save.isEmpty())
        QDir().mkpath(settings.save);

    QElapsedTimer load;
    load.start();
    std::unique_ptr<CardScanner> scanner =
        settings.tesseract ? std::make_unique<CardScanner>(settings.options) : std::make_unique<CardScanner>();
    // Not loaded without the baseline: its models would count in the scan's peak memory.
    std::unique_ptr<TesseractEngine> plain =
        settings.baseline ? std::make_unique<TesseractEngine>("chi_sim+eng") : nullptr;
    const double loadSeconds = load.elapsed() / 1000.0;

    if (!settings.folder.isEmpty())
        return ReadFolder(settings, *scanner);
    Run run(settings, *scanner, plain.get());
    for (int layout = 0; layout < ScanSamples::LayoutCount; ++layout)
        for (const QString& font : fonts)
            for (int n = 0; n < settings.cards; ++n)
                run.card(layout, font);

    Print(QStringLiteral("%1 cards (%2 layouts x %3 fonts x %4), each as a clean scan, a phone photo, "
                         "a photo turned by quarter turns and one taken at an angle; models loaded in %5 s\n\n")
              .arg(run.number())
              .arg(ScanSamples::LayoutCount)
              .arg(fonts.size())
              .arg(settings.cards)
              .arg(loadSeconds, 0, 'f', 2));
    PrintFieldTable(run.tallies(), settings.baseline);
    QStringList groups;
    for (int layout = 0; layout < ScanSamples::LayoutCount; ++layout)
        groups << ScanSamples::LayoutName(ScanSamples::Layout(layout));
    PrintGroupTable(run.tallies(), groups + fonts);
    PrintSummary(run.tallies());
    return 0;
}
