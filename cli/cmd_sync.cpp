/*
 * Runs one sync between the card directory and a CardDAV address book. SyncCommand checks the
 * options and hands them to runSync, which loads the settings, starts a CardSync and waits for it
 * in a local event loop. Steps reach SyncReport while they are done or, in a dry run, from the
 * finished plan. Notes, summary and failure follow in that order, and failureStatus turns the
 * outcome into the exit status. Steps and summary go to standard output, notes and failures to
 * standard error.
 */
#include "cli/cmd_sync.h"

#include "cardbox/cardlist.h"
#include "cardbox/collection.h"
#include "carddav/carddavsettings.h"
#include "carddav/cardsync.h"
#include "cardfile/paths.h"
#include "cardrecord/error.h"
#include "cli/cliio.h"
#include "cli/command.h"
#include "mail/mailsettings.h"
#include "mail/secureconnection.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The help prints this text as it stands, without wrapping, so the line breaks are set by hand.
const QString Description =
    QStringLiteral("Keeps the card directory and one CardDAV address book in step, both ways: new and\n"
                   "changed cards go up (vCard 3.0, or 4.0 for a card that came so; their UID and whatever\n"
                   "their source wrote kept) and come down, a card deleted on one\n"
                   "side is deleted on the other (here: to the trash), a card changed on both sides keeps\n"
                   "both (the server's as \"NAME (冲突).obn\", which stays here: the card is left as it is on both\n"
                   "sides until one of the two files is deleted). Prints one line per step (action, name,\n"
                   "file) and the summary: 上传 N 张，下载 N 张，删除 N 张，冲突 N 张.\n"
                   "The address book is [CardDav] in Mail.ini, set with velmora settings set:\n"
                   "  CardDav.Url=URL  the server (the address book is found, RFC 6764) or the book itself\n"
                   "  CardDav.User=NAME  CardDav.Password=PASSWORD (stored encrypted)\n"
                   "  CardDav.AddressBook=NAME  which book, by display name, when there are several\n"
                   "https only, except to this machine; the certificate is checked as for mail.\n"
                   "A sync cut off is completed by the next one; an answer the server should not have\n"
                   "given stops it there, naming the server and the card (exit status 1).\n"
                   "A sync that would delete every card of one side, or more than half of them (at least\n"
                   "five), deletes nothing and says so (exit status 2): --accept-deletions carries the\n"
                   "deletions out, --reupload puts the local cards gone from the server up again.\n"
                   "A card the server sends broken or over 16 MB is left out and named; the rest goes on.\n"
                   "--timeout SECONDS bounds each whole answer (default 120).\n"
                   "VELMORA_DAV_TRACE=1 prints each request's verb, URL and status to standard error.\n");

// execute fills this by position, so the order of the fields is part of the call: json, dryRun,
// plan, timeoutMs.
struct SyncOptions {
    bool json = false;
    bool dryRun = false;
    SyncPlanOptions plan;
    int timeoutMs = 120000;
};

// What the sync did, as lines as it goes or as the steps of one JSON object at the end.
class SyncReport {
public:
    explicit SyncReport(bool json) : m_json(json) {}

    // A line goes out at once, so a sync that breaks off has already shown what it did. For JSON
    // the step is only collected, because the object can be written only when it is complete. The
    // href is in the JSON form alone.
    void step(const SyncStep& step)
    {
        if (m_json) {
            m_rows.append(QJsonObject{{QStringLiteral("action"), SyncActionWord(step.action)},
                                      {QStringLiteral("name"), step.name},
                                      {QStringLiteral("file"), step.file},
                                      {QStringLiteral("href"), step.href}});
        } else {
            WriteStdout((QStringList{SyncActionWord(step.action), step.name, step.file}.join(u'\t') + u'\n').toUtf8());
        }
    }

    // Belongs after the last step: the collected rows are printed here, and a step added later
    // would be lost. JSON is written after a failure too, so a script gets one whole object either
    // way.
    void summary(const CardSync& sync) const
    {
        const QString summary = CardSync::summaryText(sync.summary());
        if (!m_json) {
            // A sync that failed says why, not a summary that reads like success.
            if (sync.failure().isEmpty())
                WriteStdout((summary + u'\n').toUtf8());
            return;
        }
        const CardSync::Summary& s = sync.summary();
        // RemoveUserInfo strips a user name and password written into the URL, which would
        // otherwise end up in the output.
        QJsonObject out{{QStringLiteral("steps"), m_rows},
                        {QStringLiteral("addressBook"), sync.addressBook().toString(QUrl::RemoveUserInfo)},
                        {QStringLiteral("up"), s.up},
                        {QStringLiteral("down"), s.down},
                        {QStringLiteral("deleted"), s.deleted},
                        {QStringLiteral("conflicts"), s.conflicts},
                        {QStringLiteral("summary"), summary}};
        // "failure" and "skipped" are there only when they have something to say, so a reader
        // tests for the key and not for an empty value.
        if (!sync.failure().isEmpty())
            out.insert(QStringLiteral("failure"), sync.failure());
        if (!sync.notes().isEmpty())
            out.insert(QStringLiteral("skipped"), QJsonArray::fromStringList(sync.notes()));
        WriteStdout(QJsonDocument(out).toJson());
    }

private:
    bool m_json;
    QJsonArray m_rows;
};

// The failure on standard error, with the way to trust a refused certificate; the exit status.
int failureStatus(const CardSync& sync)
{
    // The failure text decides alone between success and the rest: a halt or a refused certificate
    // is looked at only when there is one.
    if (sync.failure().isEmpty())
        return ExitOk;
    QString text = QStringLiteral("velmora sync: ") + sync.failure();
    if (const auto& refused = sync.refusedCertificate())
        text += QStringLiteral("\nonly if the server's operator confirms this fingerprint, trust it with "
                               "--trust-fingerprint %1")
                    .arg(QString::fromLatin1(refused->fingerprint));
    // A halt gets a status of its own, so a script can tell a decision the user must make from a
    // sync that broke. With 7 cards at stake on the local side the text offers two ways, deleting
    // those 7 or uploading them again; for the server side it offers the deletion only.
    if (sync.halt()) {
        // Nothing was deleted: the user says which way it goes.
        text +=
            sync.halt()->side == SyncHalt::Local
                ? QStringLiteral("\nvelmora sync --accept-deletions 删除本地的 %1 张；velmora sync --reupload 重新上传")
                      .arg(sync.halt()->count)
                : QStringLiteral("\nvelmora sync --accept-deletions 删除服务器上的 %1 张").arg(sync.halt()->count);
        WriteStderr(text + u'\n');
        return ExitUsage;
    }
    WriteStderr(text);
    return ExitFailure;
}

int runSync(const SyncOptions& o)
{
    // Declared before `sync`, which is built on it, so that it is destroyed after it.
    CardCollection collection(CardList::CardDirectory());
    CardSync sync(collection, WritableDirectory());
    QStringList problems;
    const CardDavSettings settings = LoadCardDavSettings(MailIniPath(), &problems);
    // All problems of the settings are thrown together, one per line, before any request is made.
    if (!problems.isEmpty())
        throw VelmoraError(problems.join(u'\n'));
    // Opened while the server answers the listing, not before the request.
    sync.setOpensCollection(true);
    sync.client().setTimeout(o.timeoutMs);
    SyncReport report(o.json);
    // A dry run leaves this unconnected and lists the plan further down. The lambda holds `report`
    // by reference and is called while the loop below runs.
    if (!o.dryRun)
        QObject::connect(&sync, &CardSync::stepDone, [&](const SyncStep& step, int, int) { report.step(step); });
    QEventLoop loop;
    // Both connections are made before start(), so that a signal sent from within it is not
    // missed.
    QObject::connect(&sync, &CardSync::finished, &loop, &QEventLoop::quit);
    sync.start(settings, o.dryRun, o.plan);
    // start() may already be through when it returns, for instance after an early failure. The
    // quit() has then gone to a loop that was not running and has no effect, and exec() would wait
    // forever.
    if (sync.isBusy())
        loop.exec();
    // Link steps are left out of the list of a dry run. A plan that failed is not listed at all;
    // the failure text takes its place.
    if (o.dryRun && sync.failure().isEmpty())
        for (const SyncStep& step : sync.plan())
            if (step.action != SyncStep::Link)
                report.step(step);
    // What was left out is said, whether or not the rest went well.
    for (const QString& note : sync.notes())
        WriteStderr(QStringLiteral("velmora sync: ") + note + u'\n');
    report.summary(sync);
    return failureStatus(sync);
}

class SyncCommand : public Command {
public:
    SyncCommand()
        : Command(QStringLiteral("sync"), QStringLiteral("the card directory and the CardDAV address book in step"),
                  Description)
    {
    }

protected:
    int execute(const QCommandLineParser& parser) override
    {
        // Sets the TLS policy through static calls, so it has to come before runSync opens a
        // connection.
        m_tls.apply(parser);
        SyncPlanOptions plan;
        plan.acceptDeletions = parser.isSet(m_acceptDeletions);
        plan.reupload = parser.isSet(m_reupload);
        // The two give opposite answers to the same halt: delete the cards, or upload them again.
        if (plan.acceptDeletions && plan.reupload)
            return usageError(QStringLiteral("--accept-deletions and --reupload exclude each other"));
        int timeoutMs = 120000;
        if (parser.isSet(m_timeout)) {
            bool ok = false;
            const int seconds = parser.value(m_timeout).toInt(&ok);
            // "abc", 0 and 3601 are refused. The upper bound also keeps the product below in
            // range: 3600 * 1000 is 3600000, well within an int.
            if (!ok || seconds < 1 || seconds > 3600)
                return usageError(QStringLiteral("--timeout takes seconds from 1 to 3600"));
            timeoutMs = seconds * 1000;
        }
        return runSync({parser.isSet(m_json), parser.isSet(m_dryRun), plan, timeoutMs});
    }

private:
    // option() enters the option in the base class as well as returning it, so these initialisers
    // are what makes the parser know the options. Their order is the order in the synopsis and the
    // help.
    const QCommandLineOption m_json =
        option({QStringLiteral("json")}, QStringLiteral("print a JSON object (steps, summary) instead of lines"));
    const QCommandLineOption m_dryRun =
        option({QStringLiteral("dry-run")}, QStringLiteral("only say what would be done"));
    const QCommandLineOption m_acceptDeletions =
        option({QStringLiteral("accept-deletions")},
               QStringLiteral("carry out deletions held back because they would empty a side or take most of it"));
    const QCommandLineOption m_reupload = option(
        {QStringLiteral("reupload")}, QStringLiteral("put the local cards gone from the server up again instead"));
    // The default named here and in Description is the 120000 ms of execute; the three change
    // together.
    const QCommandLineOption m_timeout = option(
        {QStringLiteral("timeout")}, QStringLiteral("seconds a whole answer of the server may take (default 120)"),
        QStringLiteral("SECONDS"));
    const TlsOptions m_tls = tlsOptions();
};

} // namespace

std::unique_ptr<Command> MakeSyncCommand()
{
    return std::make_unique<SyncCommand>();
}
