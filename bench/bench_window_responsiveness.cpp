// How long the main window's thread goes without handling its events while "接收" reads a large
// mailbox and lists and stores its cards. Runs the real main window offscreen against a running
// test mail stack (scripts/mailstack start DIR):
//
//   bench_window_responsiveness [ENV_FILE] [--count N] [--size BYTES | --attachment BYTES]
//                               [--user NAME] [--slice MS] [--keep]
//
// ENV_FILE defaults to $VELMORA_MAILSTACK_ENV. Without --count, --size and --attachment it runs
// three cases one after another: 10,000 card messages of 2 KB, 200 of about 1 MB (the card beside
// a Base64 attachment) and one of about 50 MB. Otherwise the user's mailbox is refilled with N
// card messages of about BYTES each (or with an attachment of BYTES), every one with its own
// subject. A 10 ms timer on the window thread records when it ticks, from the click until the
// last card is stored; the gaps between ticks show how long the window could not react.
#include "app/formobn.h"
#include "app/formprogress.h"
#include "app/receivecardpage.h"
#include "cardfile/paths.h"
#include "mail/heapreuse.h"
#include "mail/mailsettings.h"
#include "mail/pop3client.h"
#include "tests/support/mailstack.h"
#include "uikit/dialogs.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr int TickMs = 10;
constexpr double LongGapMs = 50.0;

// Error boxes and questions would wait for a user: report errors, answer every question No.
class ReportingDialogs : public Dialogs {
public:
    Answer ask(QWidget*, const QString&, const QString& text, Icon, bool, const QStringList&) override
    {
        std::fprintf(stderr, "question (answered No): %s\n", qPrintable(text));
        return Answer::No;
    }
    void showError(QWidget*, const QString& text) override
    {
        ++errors;
        std::fprintf(stderr, "error: %s\n", qPrintable(text));
    }
    void showError(QWidget* parent, const QString& summary, const QString& details) override
    {
        showError(parent, summary + QLatin1Char('\n') + details);
    }
    void showNote(QWidget*, const QString&) override {}
    QString openFileName(QWidget*, const FileDialog&) override { return {}; }
    QString saveFileName(QWidget*, const FileDialog&) override { return {}; }
    int errors = 0;
};

bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed\n", qPrintable(program));
        return false;
    }
    return true;
}

struct Case {
    QString label;
    int count;
    int size;       // bytes of a card message without attachment
    int attachment; // or: bytes of the attachment beside the card
};

// The mailbox: N copies of one card message of the given size, numbered subjects.
bool fillMailbox(const QString& envFile, const QString& user, const Case& mailbox, const QString& work)
{
    const QString root = QStringLiteral(VELMORA_SOURCE_DIR);
    const QString eml = work + QStringLiteral("/card.eml");
    const QString sizeOption = QLatin1String(mailbox.attachment > 0 ? "--attachment" : "--size");
    const int size = mailbox.attachment > 0 ? mailbox.attachment : mailbox.size;
    const int count = mailbox.count;
    return run(QStringLiteral("python3"),
               {root + QStringLiteral("/tests/tools/cards_make_eml.py"), sizeOption, QString::number(size), eml}) &&
           run(QStringLiteral("python3"), {root + QStringLiteral("/scripts/mailstack-fill"), QStringLiteral("--env"),
                                           envFile, QStringLiteral("--eml"), eml, QStringLiteral("--number-subjects"),
                                           QStringLiteral("--clear"), user, QString::number(count)});
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t rank = size_t(std::max(0.0, std::ceil(p / 100.0 * double(values.size())) - 1));
    return values[std::min(rank, values.size() - 1)];
}

struct Phase {
    const char* name;
    std::vector<double> gaps;
};

void printPhase(const Phase& phase)
{
    const auto& g = phase.gaps;
    const double max = g.empty() ? 0 : *std::max_element(g.begin(), g.end());
    const auto longGaps = std::count_if(g.begin(), g.end(), [](double gap) { return gap > LongGapMs; });
    std::printf("%-10s gaps %6zu   max %7.1f ms   p99 %6.1f ms   over %.0f ms: %ld\n", phase.name, g.size(), max,
                percentile(g, 99), LongGapMs, long(longGaps));
}

// Clicks "接收" and records the window thread's ticks until the cards are listed and stored.
// False when an error box was shown or not every message was received.
bool measure(QApplication& app, TFormObn& form, const Case& mailbox, const QString& cardDir, ReportingDialogs& dialogs)
{
    auto* page = form.findChild<ReceiveCardPage*>();
    auto* receive = page->findChild<QPushButton*>(QStringLiteral("sbReceiveCard"));
    auto* rows = page->findChild<QTreeWidget*>(QStringLiteral("lvHeaders"));
    QDir(cardDir).removeRecursively();
    const int errorsBefore = dialogs.errors;

    QElapsedTimer clock;
    std::vector<qint64> ticks; // ns since the click
    qint64 retrievedAt = -1;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(TickMs);
    QObject::connect(&ticker, &QTimer::timeout, &app, [&] { ticks.push_back(clock.nsecsElapsed()); });
    const auto retrieved = QObject::connect(&page->client(), &Pop3Client::finished, &app, [&] {
        retrievedAt = clock.nsecsElapsed();
        if (!page->isListing())
            app.quit();
    });
    const auto listed = QObject::connect(page, &ReceiveCardPage::listingFinished, &app, &QApplication::quit);

    // Let the window settle first, then click and measure until the listing is over.
    QTimer::singleShot(200, &app, [&] {
        ticks.clear();
        clock.start();
        ticks.push_back(0);
        ticker.start();
        receive->click();
    });
    app.exec();
    const qint64 endedAt = clock.nsecsElapsed();
    ticker.stop();
    ticks.push_back(endedAt);
    QObject::disconnect(retrieved);
    QObject::disconnect(listed);

    Phase retrieval{"retrieval", {}};
    Phase listing{"listing", {}};
    Phase whole{"whole", {}};
    for (size_t i = 1; i < ticks.size(); ++i) {
        const double gap = double(ticks[i] - ticks[i - 1]) / 1e6;
        whole.gaps.push_back(gap);
        (ticks[i] <= retrievedAt ? retrieval : listing).gaps.push_back(gap);
    }
    const int files = int(QDir(cardDir).entryList(QDir::Files).size());
    std::printf("\n%s\n", qPrintable(mailbox.label));
    std::printf("messages %d   listed %d   stored %d   errors %d\n", page->messageCount(), rows->topLevelItemCount(),
                files, dialogs.errors - errorsBefore);
    std::printf("total %.2f s (retrieval %.2f s, listing %.2f s), timer %d ms\n", double(endedAt) / 1e9,
                double(retrievedAt) / 1e9, double(endedAt - retrievedAt) / 1e9, TickMs);
    printPhase(retrieval);
    printPhase(listing);
    printPhase(whole);
    std::fflush(stdout);
    return dialogs.errors == errorsBefore && page->messageCount() == mailbox.count;
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    KeepFreedMemoryForReuse(); // as Orvex does
    QApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Gaps in the window thread's event handling during a receive."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("env"), QStringLiteral("env file of the test mail stack"));
    const QCommandLineOption countOption(QStringLiteral("count"), QStringLiteral("card messages"), QStringLiteral("N"),
                                         QStringLiteral("10000"));
    const QCommandLineOption userOption(QStringLiteral("user"), QStringLiteral("mailbox user (first user)"),
                                        QStringLiteral("NAME"));
    const QCommandLineOption sizeOption(QStringLiteral("size"), QStringLiteral("bytes per message"),
                                        QStringLiteral("BYTES"), QStringLiteral("2048"));
    const QCommandLineOption attachmentOption(QStringLiteral("attachment"),
                                              QStringLiteral("bytes of an attachment beside each card"),
                                              QStringLiteral("BYTES"));
    const QCommandLineOption sliceOption(QStringLiteral("slice"),
                                         QStringLiteral("ms per listing slice (a large value lists in one go)"),
                                         QStringLiteral("MS"));
    const QCommandLineOption keepOption(QStringLiteral("keep"),
                                        QStringLiteral("use the mailbox as it is (filled by an earlier run)"));
    parser.addOptions({countOption, userOption, sizeOption, attachmentOption, sliceOption, keepOption});
    parser.process(app);

    const QString envFile = parser.positionalArguments().value(0, qEnvironmentVariable("VELMORA_MAILSTACK_ENV"));
    const auto stack = envFile.isEmpty() ? std::nullopt : MailStack::loadFile(envFile);
    if (!stack) {
        std::fprintf(stderr, "no mail stack: give its env file (scripts/mailstack start DIR writes DIR/env)\n");
        return 2;
    }
    const QString user = parser.isSet(userOption) ? parser.value(userOption) : stack->users.value(0);
    std::vector<Case> cases;
    if (parser.isSet(countOption) || parser.isSet(sizeOption) || parser.isSet(attachmentOption)) {
        const Case one{QStringLiteral("%1 messages").arg(parser.value(countOption)), parser.value(countOption).toInt(),
                       parser.value(sizeOption).toInt(), parser.value(attachmentOption).toInt()};
        cases.push_back(one);
    } else {
        // The attachment's Base64 makes the message about 4/3 of its size.
        cases = {{QStringLiteral("10000 x 2 KB"), 10000, 2048, 0},
                 {QStringLiteral("200 x 1 MB"), 200, 0, 750 * 1000},
                 {QStringLiteral("1 x 50 MB"), 1, 0, 37500 * 1000}};
    }

    QTemporaryDir work;
    if (!work.isValid())
        return 1;

    // The program directory, with a Mail.ini that points at the stack's user.
    qputenv("VELMORA_HOME", QFile::encodeName(work.path() + QLatin1Char('/')));
    MailPageValues values = PageValuesFrom(MailSettings());
    values.popServer = stack->host.toUtf8();
    values.popPort = QByteArray::number(stack->pop3Port);
    values.popAccount = user.toUtf8();
    values.popPassword = stack->password(user).toUtf8();
    MailSettings saved;
    SaveMailSettings(MailIniPath(), values, saved);

    ReportingDialogs dialogs;
    Dialogs::setInstance(&dialogs);
    TFormObn form;
    new TFormProgress(&form);
    form.show();
    auto* page = form.findChild<ReceiveCardPage*>();
    if (!page || !page->findChild<QPushButton*>(QStringLiteral("sbReceiveCard")) ||
        !page->findChild<QTreeWidget*>(QStringLiteral("lvHeaders")))
        return 1;
    if (parser.isSet(sliceOption))
        page->setListingSlice(std::chrono::milliseconds(parser.value(sliceOption).toInt()));

    bool ok = true;
    for (const Case& mailbox : cases) {
        if (!parser.isSet(keepOption) && !fillMailbox(envFile, user, mailbox, work.path()))
            return 1;
        ok = measure(app, form, mailbox, work.filePath(QStringLiteral("card")), dialogs) && ok;
    }
    Dialogs::setInstance(nullptr);
    return ok ? 0 : 1;
}
