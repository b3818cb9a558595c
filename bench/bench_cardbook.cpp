// 名片夹's window at scale, offscreen: N generated cards (100,000 by default) in a private program
// folder, their index built beforehand; then the window started as `Orvex --cards` starts it, until
// the first screen of rows is painted; the keystrokes of bench_collection typed into the search
// field, each until the list is painted again; the whole list scrolled page by page, each frame
// until painted; the peak RSS. Prints the table of docs/performance.md. Not a timed test.
//
//   bench_cardbook [--cards N] [--keep | --home DIR] [--column KEY]
//
// --home DIR makes the cards in DIR the first time and takes them from there on later runs.
// --column KEY shows the column of that field of the card (e.g. TelecomInfo.Phone2.Number) from the
// start, as a kept layout does, and at the end sorts the list by it once.

#include "app/cardbookwindow.h"
#include "app/cardboxpage.h"
#include "app/formabout.h"
#include "app/formobn.h"
#include "app/formprogress.h"
#include "bench/benchcards.h"
#include "cardbox/collection.h"
#include "cardbox/collectionmodel.h"
#include "cardrecord/error.h"
#include "cardrecord/savefile.h"
#include "mail/heapreuse.h"
#include "uikit/dialogs.h"
#include "uikit/skin.h"
#include "uikit/translation.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// An error box or a question would wait for a user: each is printed and counted instead.
class ReportingDialogs : public Dialogs {
public:
    Answer ask(QWidget*, const QString&, const QString& text, Icon, bool, const QStringList&) override
    {
        showError(nullptr, text);
        return Answer::No;
    }
    void showError(QWidget*, const QString& text) override
    {
        ++errors;
        std::fprintf(stderr, "bench_cardbook: %s\n", qPrintable(text));
    }
    void showError(QWidget* parent, const QString& summary, const QString& details) override
    {
        showError(parent, summary + u'\n' + details);
    }
    void showNote(QWidget*, const QString&) override {}
    QString openFileName(QWidget*, const FileDialog&) override { return {}; }
    QString saveFileName(QWidget*, const FileDialog&) override { return {}; }
    int errors = 0;
};

// Counts the paints of a widget. A paint runs inside the processEvents() call that handles the
// window's update request, so once such a call returns, the frame is drawn.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
    int paints = 0;
};

// Handles events until the widget was painted after `before` paints; false after 10 s without.
bool untilPainted(const PaintWatch& watch, int before, const char* what)
{
    const QDeadlineTimer deadline(10000);
    while (watch.paints == before) {
        if (deadline.hasExpired()) {
            std::fprintf(stderr, "bench_cardbook: the list was not painted within 10 s of %s\n", what);
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

double milliseconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

struct Figures {
    int count = 0;
    double appMs = 0;
    double firstScreenMs = 0;
    std::vector<double> keystrokes;
    std::vector<double> untilReset; // of each keystroke, the part until the list's handlers of the reset were done
    QStringList typed;              // the field after each keystroke
    std::vector<double> frames;
    QString column;           // the field column shown, if any
    double sortMs = 0;        // sorting by it, until painted
    long rssBeforeSortMb = 0; // the peak until then
};

void printSpread(const char* what, const std::vector<double>& times)
{
    std::printf("%s %zu p50 %.2f ms p99 %.2f ms max %.2f ms\n", what, times.size(), Percentile(times, 0.5),
                Percentile(times, 0.99), *std::max_element(times.begin(), times.end()));
}

// One keystroke as the field gets it: a key press for a letter, digit, blank or backspace; the
// commit of an input method for anything else (hanzi).
void typeInto(QLineEdit& field, const QString& before, const QString& after)
{
    if (after.size() == before.size() + 1 && after.startsWith(before) && after.back().unicode() < 0x80) {
        const QChar c = after.back();
        const int key = c.isLetter() ? Qt::Key_A + (c.toUpper().unicode() - u'A') : c.unicode();
        const Qt::KeyboardModifiers shift = c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier;
        QKeyEvent press(QEvent::KeyPress, key, shift, QString(c));
        QCoreApplication::sendEvent(&field, &press);
        QKeyEvent release(QEvent::KeyRelease, key, shift, QString(c));
        QCoreApplication::sendEvent(&field, &release);
    } else if (after.size() + 1 == before.size() && before.startsWith(after)) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QCoreApplication::sendEvent(&field, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Backspace, Qt::NoModifier);
        QCoreApplication::sendEvent(&field, &release);
    } else {
        QInputMethodEvent commit;
        commit.setCommitString(after.mid(before.size()));
        QCoreApplication::sendEvent(&field, &commit);
    }
}

bool typeSearches(CardBoxPage& page, QLineEdit& field, const PaintWatch& list, Figures& figures)
{
    QString shown;
    QElapsedTimer timer;
    double resetAt = 0;
    // Connected last: runs after the view's, the page's and the window's own handlers.
    const QMetaObject::Connection reset = QObject::connect(page.model(), &QAbstractItemModel::modelReset,
                                                           [&timer, &resetAt] { resetAt = milliseconds(timer); });
    for (const QString& text : Keystrokes()) {
        const int before = list.paints;
        timer.start();
        typeInto(field, shown, text);
        if (field.text() != text) {
            std::fprintf(stderr, "bench_cardbook: the field holds “%s”, typed “%s”\n", qPrintable(field.text()),
                         qPrintable(text));
            return false;
        }
        if (!untilPainted(list, before, "a keystroke"))
            return false;
        figures.keystrokes.push_back(milliseconds(timer));
        figures.untilReset.push_back(resetAt);
        figures.typed << (text.isEmpty() ? QStringLiteral("(empty)") : text);
        shown = text;
    }
    QObject::disconnect(reset);
    return true;
}

bool scrollThrough(QTreeView& view, const PaintWatch& list, Figures& figures)
{
    QScrollBar* bar = view.verticalScrollBar();
    QElapsedTimer timer;
    for (int value = bar->minimum() + bar->pageStep();; value += bar->pageStep()) {
        const int before = list.paints;
        timer.start();
        bar->setValue(std::min(value, bar->maximum()));
        if (!untilPainted(list, before, "a scroll"))
            return false;
        figures.frames.push_back(milliseconds(timer));
        if (bar->value() == bar->maximum())
            return true;
    }
}

long peakRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// The list sorted by the field column: that field of every card read once.
bool sortByColumn(CardBoxPage& page, const PaintWatch& list, Figures& figures)
{
    const int column = CollectionModel::ColumnOfField(figures.column);
    if (column < CollectionModel::ColumnCount || page.list()->header()->isSectionHidden(column)) {
        std::fprintf(stderr, "bench_cardbook: the column %s is not shown\n", qPrintable(figures.column));
        return false;
    }
    figures.rssBeforeSortMb = peakRssMb();
    const int before = list.paints;
    QElapsedTimer timer;
    timer.start();
    page.list()->sortByColumn(column, Qt::AscendingOrder);
    if (!untilPainted(list, before, "the sort"))
        return false;
    figures.sortMs = milliseconds(timer);
    return true;
}

// The window started as main() starts it for `Orvex --cards`, timed to its first screen of rows;
// then the typing and the scrolling.
bool measureWindow(Figures& figures)
{
    QElapsedTimer timer;
    timer.start();
    Skin::apply(*qApp);
    InstallChineseTranslation(*qApp);
    TFormObn form;
    new TFormProgress(&form);
    form.setFormabout(new TFormabout(&form));
    CardBoxPage& page = form.cardBook().page();
    const PaintWatch list(page.list()->viewport());
    form.showCardBook();
    if (!untilPainted(list, 0, "the start"))
        return false;
    figures.firstScreenMs = milliseconds(timer);
    if (!page.model() || page.model()->rowCount() != figures.count) {
        std::fprintf(stderr, "bench_cardbook: %d rows listed of %d cards\n",
                     page.model() ? page.model()->rowCount() : 0, figures.count);
        return false;
    }
    auto* field = page.findChild<QLineEdit*>(QStringLiteral("edSearch"));
    if (!typeSearches(page, *field, list, figures))
        return false;
    // The typing ends with the field empty again: every row is listed for the scrolling.
    if (page.model()->rowCount() != figures.count) {
        std::fprintf(stderr, "bench_cardbook: %d rows listed after the typing\n", page.model()->rowCount());
        return false;
    }
    if (!scrollThrough(*page.list(), list, figures))
        return false;
    return figures.column.isEmpty() || sortByColumn(page, list, figures);
}

// The cards and their index, made in a child process so that the window's peak memory is its own.
bool prepare(const QString& cardDir, int count)
{
    const pid_t child = fork();
    if (child == 0) {
        int argc = 1;
        char name[] = "bench_cardbook";
        char* argv[] = {name, nullptr};
        QCoreApplication app(argc, argv);
        QRandomGenerator random(20260501);
        WriteCards(cardDir, count, random);
        CardCollection building(cardDir);
        building.open();
        const QString problem = building.takeIndexProblem();
        if (!problem.isEmpty())
            std::fprintf(stderr, "bench_cardbook: %s\n", qPrintable(problem));
        std::fflush(stderr);
        _exit(problem.isEmpty() ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int usage()
{
    std::fprintf(stderr, "usage: bench_cardbook [--cards N] [--keep | --home DIR] [--column KEY]\n");
    return 2;
}

void printFigures(const Figures& figures)
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("cards %d\n", figures.count);
    std::printf("QApplication %.1f ms\n", figures.appMs);
    std::printf("first screen %.3f s (from the windows' construction)\n", figures.firstScreenMs / 1000);
    printSpread("search keystrokes", figures.keystrokes);
    printSpread("of which until the list's handlers of the reset were done", figures.untilReset);
    std::vector<size_t> slowest(figures.keystrokes.size());
    std::iota(slowest.begin(), slowest.end(), size_t(0));
    std::sort(slowest.begin(), slowest.end(),
              [&](size_t a, size_t b) { return figures.keystrokes[a] > figures.keystrokes[b]; });
    std::printf("slowest keystrokes:");
    for (size_t i = 0; i < std::min(slowest.size(), size_t(5)); ++i)
        std::printf(" %s %.1f ms (%.1f to the reset)%s", qPrintable(figures.typed[qsizetype(slowest[i])]),
                    figures.keystrokes[slowest[i]], figures.untilReset[slowest[i]],
                    i + 1 < std::min(slowest.size(), size_t(5)) ? "," : "\n");
    printSpread("scroll frames", figures.frames);
    std::printf("scroll frames over 16 ms %zd\n",
                std::count_if(figures.frames.begin(), figures.frames.end(), [](double ms) { return ms > 16.0; }));
    if (!figures.column.isEmpty()) {
        std::printf("field column %s shown\n", qPrintable(figures.column));
        std::printf("peak RSS before sorting by it %ld MB\n", figures.rssBeforeSortMb);
        std::printf("sort by it %.0f ms\n", figures.sortMs);
    }
    std::printf("peak RSS %ld MB\n", usage.ru_maxrss / 1024);
}

} // namespace

int main(int argc, char** argv)
{
    Figures figures;
    figures.count = 100000;
    bool keep = false;
    QString given;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cards") == 0 && i + 1 < argc)
            figures.count = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--keep") == 0)
            keep = true;
        else if (std::strcmp(argv[i], "--home") == 0 && i + 1 < argc)
            given = QFile::decodeName(argv[++i]);
        else if (std::strcmp(argv[i], "--column") == 0 && i + 1 < argc)
            figures.column = QString::fromUtf8(argv[++i]);
        else
            return usage();
    }
    if (figures.count < 1)
        return usage();
    QTemporaryDir made;
    made.setAutoRemove(!keep);
    if (keep)
        std::fprintf(stderr, "bench_cardbook: the folder is kept: %s\n", qPrintable(made.path()));
    const QString home = given.isEmpty() ? made.path() : given;
    const QString cardDir = home + QStringLiteral("/card/");
    if (!QFileInfo::exists(cardDir) && !prepare(cardDir, figures.count)) {
        std::fprintf(stderr, "bench_cardbook: the cards or their index could not be made\n");
        return 1;
    }
    qputenv("VELMORA_HOME", QFile::encodeName(home + u'/'));
    // The window's kept layout: the field column shown, nothing else kept.
    try {
        WriteFileWhole(home + QStringLiteral("/cardbook.json"),
                       figures.column.isEmpty() ? QByteArray("{}")
                                                : "{\"format\": 1, \"fields\": [\"" + figures.column.toUtf8() + "\"]}");
    } catch (const VelmoraError& e) {
        std::fprintf(stderr, "bench_cardbook: %s\n", qPrintable(e.text()));
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    KeepFreedMemoryForReuse();
    QElapsedTimer appTimer;
    appTimer.start();
    QApplication app(argc, argv);
    figures.appMs = milliseconds(appTimer);
    app.setApplicationName(QStringLiteral("Orvex"));
    ReportingDialogs dialogs;
    Dialogs::setInstance(&dialogs);
    const bool measured = measureWindow(figures);
    Dialogs::setInstance(nullptr);
    if (!measured || dialogs.errors > 0) {
        std::fprintf(stderr, "bench_cardbook: the window did not get through\n");
        return 1;
    }
    printFigures(figures);
    return 0;
}
