/*
 * Runs one sync of the card directory with the address book and reports it. The words are checked
 * first, then the settings are loaded and the card collection opened; CardSync does the work while
 * a local event loop waits for its finished signal. Steps reach the output through the row lambda,
 * from stepDone in a real run and from the plan in a dry run. The summary is printed in either
 * case, and a failure adds a message on stderr and the failure status. VelmoraError is not caught
 * here, so the caller must handle it.
 */
#include "cli/cmd_sync.h"

#include "cardbox/cardlist.h"
#include "cardbox/collection.h"
#include "carddav/carddavsettings.h"
#include "carddav/cardsync.h"
#include "cardfile/paths.h"
#include "cardrecord/error.h"
#include "cli/cliio.h"
#include "mail/mailsettings.h"
#include "mail/secureconnection.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString Usage =
    QStringLiteral("usage: velmora sync [--json] [--dry-run] [--ca-file FILE] [--trust-fingerprint SHA256]\n"
                   "  Keeps the card directory and one CardDAV address book in step, both ways: new and\n"
                   "  changed cards go up (vCard 3.0, their UID kept) and come down, a card deleted on one\n"
                   "  side is deleted on the other (here: to the trash), a card changed on both sides keeps\n"
                   "  both (the server's as \"NAME (冲突).obn\"). Prints one line per step (action, name,\n"
                   "  file) and the summary: 上传 N 张，下载 N 张，删除 N 张，冲突 N 张.\n"
                   "  The address book is [CardDav] in Mail.ini, set with velmora settings set:\n"
                   "    CardDav.Url=URL  the server (the address book is found, RFC 6764) or the book itself\n"
                   "    CardDav.User=NAME  CardDav.Password=PASSWORD (stored encrypted)\n"
                   "    CardDav.AddressBook=NAME  which book, by display name, when there are several\n"
                   "  https only, except to this machine; the certificate is checked as for mail.\n"
                   "  A sync cut off is completed by the next one; an answer the server should not have\n"
                   "  given stops it there, naming the server and the card (exit status 1).\n"
                   "  --dry-run  only say what would be done\n"
                   "  --json     print a JSON object (steps, summary) instead of lines\n"
                   "  --ca-file FILE  also trust the CA certificates of this PEM file, for this run\n"
                   "  --trust-fingerprint SHA256  trust the server's certificate although it fails\n"
                   "           verification, if it has this fingerprint; it is remembered for the server\n"
                   "  VELMORA_DAV_TRACE=1 prints each request's verb, URL and status to standard error.\n");

struct SyncOptions {
    bool json = false;
    bool dryRun = false;
};

} // namespace

int cmdSync(const QStringList& arguments)
{
    if (WantsHelp(arguments))
        return ShowHelp(Usage);
    SyncOptions o;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& word = arguments[i];
        const bool withValue = word == QLatin1String("--ca-file") || word == QLatin1String("--trust-fingerprint");
        // Checked before the branches below, which read arguments[++i] without testing the index.
        if (withValue && i + 1 == arguments.size())
            return UsageError(Usage, QStringLiteral("%1 needs a value").arg(word));
        if (word == QLatin1String("--json"))
            o.json = true;
        else if (word == QLatin1String("--dry-run"))
            o.dryRun = true;
        else if (word == QLatin1String("--ca-file"))
            TlsPolicy::addCaFile(arguments[++i]);
        else if (word == QLatin1String("--trust-fingerprint"))
            TlsPolicy::setConfirmedFingerprint(arguments[++i].toLatin1());
        else
            return UsageError(Usage, QStringLiteral("unknown argument \"%1\"").arg(word));
    }

    QStringList problems;
    const CardDavSettings settings = LoadCardDavSettings(MailIniPath(), &problems);
    // A settings problem ends the run here, before the card collection is opened or the sync
    // started.
    if (!problems.isEmpty())
        throw VelmoraError(problems.join(u'\n'));
    // Declared before sync, which is built on it, and so destroyed after it.
    CardCollection collection(CardList::CardDirectory());
    collection.open();
    CardSync sync(collection, WritableDirectory());

    QJsonArray rows;
    // With --json the steps are collected, since the object is written whole at the end; otherwise
    // each line goes out at once and shows the progress.
    const auto row = [&](const SyncStep& step) {
        if (o.json) {
            rows.append(QJsonObject{{QStringLiteral("action"), SyncActionWord(step.action)},
                                    {QStringLiteral("name"), step.name},
                                    {QStringLiteral("file"), step.file},
                                    {QStringLiteral("href"), step.href}});
        } else {
            WriteStdout((QStringList{SyncActionWord(step.action), step.name, step.file}.join(u'\t') + u'\n').toUtf8());
        }
    };
    // Connected before start() so that no early step is missed. A dry run leaves it out because
    // its rows come from the plan further down.
    if (!o.dryRun)
        QObject::connect(&sync, &CardSync::stepDone, [&](const SyncStep& step, int, int) { row(step); });
    QEventLoop loop;
    QObject::connect(&sync, &CardSync::finished, &loop, &QEventLoop::quit);
    sync.start(settings, o.dryRun);
    // start() may already have finished; quit() before exec() has no effect, so the loop would
    // then wait for a signal that has passed.
    if (sync.isBusy())
        loop.exec();
    // Link steps can be part of the plan but are not printed in a dry run. After a failure the
    // plan is not listed at all.
    if (o.dryRun && sync.failure().isEmpty())
        for (const SyncStep& step : sync.plan())
            if (step.action != SyncStep::Link)
                row(step);

    // The summary is written even after a failure, so stdout ends with a summary line or holds a
    // complete JSON object in both cases.
    const QString summary = CardSync::summaryText(sync.summary());
    if (o.json) {
        const CardSync::Summary& s = sync.summary();
        // RemoveUserInfo drops a user name and password contained in the URL, so they do not reach
        // the output.
        QJsonObject out{{QStringLiteral("steps"), rows},
                        {QStringLiteral("addressBook"), sync.addressBook().toString(QUrl::RemoveUserInfo)},
                        {QStringLiteral("up"), s.up},
                        {QStringLiteral("down"), s.down},
                        {QStringLiteral("deleted"), s.deleted},
                        {QStringLiteral("conflicts"), s.conflicts},
                        {QStringLiteral("summary"), summary}};
        // The key is there only after a failure, so a reader of the JSON can test for its
        // presence.
        if (!sync.failure().isEmpty())
            out.insert(QStringLiteral("failure"), sync.failure());
        WriteStdout(QJsonDocument(out).toJson());
    } else {
        WriteStdout((summary + u'\n').toUtf8());
    }
    if (sync.failure().isEmpty())
        return ExitOk;
    QString text = QStringLiteral("velmora sync: ") + sync.failure();
    // Set when the server's certificate was refused; the fingerprint joins the message so that it
    // can be confirmed and given in a second run.
    if (const auto& refused = sync.refusedCertificate())
        text += QStringLiteral("\nonly if the server's operator confirms this fingerprint, trust it with "
                               "--trust-fingerprint %1")
                    .arg(QString::fromLatin1(refused->fingerprint));
    WriteStderr(text);
    return ExitFailure;
}
