/*
 * Runs one mail session, then lists the cards it brought and stores them if asked. execute()
 * checks the options and packs them into a ReceiveOptions; receive() loads the settings, runs the
 * session, lists the cards and chooses the exit code. These steps share one CardCollector: the
 * session has to fill it before listCards() can read its messages, and its client is asked for a
 * failure once more at the end. A session that fails throws, whereas trouble with single cards
 * only changes the exit code.
 */
#include "cli/cmd_receive.h"

#include "cardbox/cardlist.h"
#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "cli/cliio.h"
#include "cli/command.h"
#include "exchange/cardcollector.h"
#include "mail/imapclient.h"
#include "mail/mailconnection.h"
#include "mail/mailservers.h"
#include "mail/mailsettings.h"
#include "mail/secureconnection.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

namespace {

// What storing did, as the JSON rows say it.
QString StatusWord(CardList::StoreResult result)
{
    // Unchanged leaves the switch for the return below, so every path returns a value. Without a
    // default label, a compiler can warn when a new result is not handled here.
    switch (result) {
    case CardList::StoreResult::New:
        return QStringLiteral("new");
    case CardList::StoreResult::Updated:
        return QStringLiteral("updated");
    case CardList::StoreResult::Older:
        return QStringLiteral("older");
    case CardList::StoreResult::Unchanged:
        break;
    }
    return QStringLiteral("unchanged");
}

// Blanks in place of tabs and line ends, so that one message stays one line.
QString field(const QByteArray& gbk)
{
    // The text is decoded first, so that the blanks replace whole characters and not bytes inside
    // a GBK pair.
    QString text = Gbk::toUnicode(gbk);
    for (QChar& c : text)
        if (c == u'\t' || c == u'\r' || c == u'\n')
            c = u' ';
    return text;
}

} // namespace

namespace {

// The checked command line, as receive() and listCards() need it.
struct ReceiveOptions {
    bool store = false;
    bool json = false;
    bool stats = false;
    // Has three states: true for IMAP, false for POP3, and empty when neither option was given,
    // which leaves the choice to the settings.
    std::optional<bool> imap;
    int timeoutMs = MailConnection::DefaultTimeoutMs;
};

// One receive to its end; the command line has no window to keep alive, so it waits in a local
// loop. A receive that could not list throws with its text.
double runSession(CardCollector& collector, const MailSettings& settings, std::optional<ReceiveProtocol> protocol)
{
    collector.setAwaitQuitAnswer(true); // the session ends in order before the program does
    QEventLoop loop;
    QElapsedTimer session;
    session.start();
    collector.receive(settings, protocol);
    MailboxClient& client = collector.client();
    QObject::connect(&client, &MailboxClient::finished, &loop, &QEventLoop::quit);
    // The session was started before finished was connected, so an end reached inside receive()
    // sends no signal to this loop. isBusy() covers that case: the loop is entered only while
    // there is still an end to wait for, as otherwise nothing would make it quit.
    if (client.isBusy())
        loop.exec();
    // Both failing outcomes throw, so only a session that could list goes on to its messages. A
    // refused login is passed on with its own text alone.
    if (client.outcome() == MailboxClient::Outcome::NotLoggedIn)
        throw VelmoraError(client.failure().text);
    if (client.outcome() == MailboxClient::Outcome::Failed) {
        QString text = client.failure().text;
        // Set only when the failure carries a certificate. The fingerprint is then added together
        // with its option, ready to be copied into the next call.
        if (const auto& refused = client.failure().certificate) {
            text += QStringLiteral("\nonly if the server's operator confirms this fingerprint, trust it with "
                                   "--trust-fingerprint %1")
                        .arg(QString::fromLatin1(refused->fingerprint));
        }
        throw VelmoraError(text);
    }
    // Has to come before listCards(), which reads the messages from the collector.
    collector.takeMessages();
    // Nanoseconds become seconds: 1500000000 gives 1.5. The clock is read after the messages are
    // taken, so that work is included.
    return double(session.nsecsElapsed()) / 1e9;
}

// One card as a JSON object. The texts are decoded from GBK but keep their tabs and line ends,
// since JSON escapes them and no column can break. The size goes in as a double, which is exact
// for whole numbers up to 2 to the power of 53.
QJsonObject jsonRow(const RetrievedMessage& m, const QString& file, const QString& status)
{
    QJsonObject row{{QStringLiteral("number"), m.number},
                    {QStringLiteral("subject"), Gbk::toUnicode(m.subject)},
                    {QStringLiteral("from"), Gbk::toUnicode(m.from)},
                    {QStringLiteral("date"), Gbk::toUnicode(m.date)},
                    {QStringLiteral("messageId"), Gbk::toUnicode(m.messageId)},
                    {QStringLiteral("uidl"), QString::fromLatin1(m.uidl)},
                    {QStringLiteral("size"), double(m.size)},
                    {QStringLiteral("file"), file}};
    // Without a status the key is missing rather than empty, as for a card that was not meant to
    // be stored.
    if (!status.isEmpty())
        row.insert(QStringLiteral("status"), status);
    return row;
}

// Lists every card of the messages, storing each when asked: a row per card (a message of several
// vCards gives several). A card that cannot be stored is said on standard error, the others are
// stored all the same. Returns how many could not be stored.
int listCards(CardCollector& collector, const ReceiveOptions& o)
{
    QJsonArray rows;
    QByteArray lines;
    int unstored = 0;
    // Runs during storeAll() below, once for each row signal, and fills the local variables by
    // reference. It therefore has to be connected before that call and disconnected before the
    // function returns, as the collector lives longer than these variables.
    const auto connection = QObject::connect(&collector, &CardCollector::row, [&](const CardCollector::Row& row) {
        // The row carries the index of its message, so several cards can point to the same one.
        const RetrievedMessage& m = collector.messages()[size_t(row.message)];
        const std::optional<CardList::Stored>& stored = row.outcome.stored;
        QString status = stored ? StatusWord(stored->result) : QString();
        // A missing stored value is a failure only with --store. Otherwise it is the normal case,
        // and both status and file stay empty.
        if (o.store && !stored) {
            ++unstored;
            status = QStringLiteral("failed");
            WriteStderr(QStringLiteral("velmora receive: %1 发来的“%2”未能保存：%3")
                            .arg(field(m.from), field(m.subject), row.outcome.failure));
        }
        const QString file = stored ? stored->path : QString();
        // The text form has five columns and no status. The file comes last, so the line of a card
        // without one ends in a tab.
        if (o.json)
            rows.append(jsonRow(m, file, status));
        else
            lines += QStringList{field(m.subject), field(m.from), field(m.date), QString::number(m.size), file}
                         .join(u'\t')
                         .toUtf8() +
                     '\n';
    });
    // Called without --store too, because this call brings the rows; the directory is then left
    // empty.
    const CardCollector::Summary summary = collector.storeAll(o.store ? CardList::CardDirectory() : QString());
    QObject::disconnect(connection);
    // Written once, after the last row, as a JSON array is complete only then.
    WriteStdout(o.json ? QJsonDocument(rows).toJson() : lines);
    // The cards are stored; only the collection's index could not learn who sent them.
    if (!summary.indexProblem.isEmpty())
        WriteStderr(QStringLiteral("velmora receive: ") + summary.indexProblem);
    return unstored;
}

void printStats(const MailboxClient& client, size_t messages, double sessionSeconds)
{
    // qobject_cast gives null for a client of another class, which is then reported as POP3 with
    // the two figures known for any client.
    if (const auto* imap = qobject_cast<const ImapClient*>(&client)) {
        WriteStderr(QStringLiteral("stats: protocol=imap listed=%1 fetched=%2 fetched_bytes=%3 read_bytes=%4 "
                                   "search_bytes=%5 session_seconds=%6")
                        .arg(messages)
                        .arg(imap->fetchedMessages())
                        .arg(imap->fetchedBytes())
                        .arg(imap->bytesRead())
                        .arg(imap->searchBytes())
                        .arg(sessionSeconds, 0, 'f', 4));
        return;
    }
    WriteStderr(QStringLiteral("stats: protocol=pop3 messages=%1 session_seconds=%2")
                    .arg(messages)
                    .arg(sessionSeconds, 0, 'f', 4));
}

class ReceiveCommand : public Command {
public:
    ReceiveCommand()
        : Command(QStringLiteral("receive"), QStringLiteral("list (and store) the card messages of the mailbox"),
                  QStringLiteral("Reads the mailbox of Mail.ini (nothing is deleted) and lists its card messages, "
                                 "over POP3 or IMAP as\n"
                                 "[Receive] Protocol says: one line per card (subject, sender, date, size, the card "
                                 "file stored).\n"
                                 "Exit status 0 when done, 1 on a failure (no connection, refused login, an error "
                                 "of the session),\n"
                                 "2 on a usage error or when some card could not be stored.\n"))
    {
    }

protected:
    // Checks every value before the settings are loaded or a connection is made, so a usage error
    // has no effect on the mailbox or the card directory.
    int execute(const QCommandLineParser& parser) override
    {
        ReceiveOptions o;
        if (parser.isSet(m_imap) && parser.isSet(m_pop3))
            return usageError(QStringLiteral("give --imap or --pop3, not both"));
        // The two options cannot both be set at this point, so asking for --imap alone decides:
        // false here means --pop3 was given.
        if (parser.isSet(m_imap) || parser.isSet(m_pop3))
            o.imap = parser.isSet(m_imap);
        if (parser.isSet(m_timeout)) {
            bool ok = false;
            const int seconds = parser.value(m_timeout).toInt(&ok);
            if (!ok || seconds < 1 || seconds > 3600)
                return usageError(QStringLiteral("--timeout takes seconds from 1 to 3600"));
            // The upper limit also keeps the product well within an int: 3600 * 1000 is 3600000
            // milliseconds.
            o.timeoutMs = seconds * 1000;
        }
        o.store = parser.isSet(m_store);
        o.json = parser.isSet(m_json);
        o.stats = parser.isSet(m_stats);
        // The TLS options do not travel in ReceiveOptions, so they have to be applied here, before
        // receive() starts the session.
        m_tls.apply(parser);
        return receive(o);
    }

private:
    static int receive(const ReceiveOptions& o);

    const QCommandLineOption m_store = option(
        {QStringLiteral("store")}, QStringLiteral("also store each card in the card directory; a card that cannot "
                                                  "be stored is said on standard error, the others are stored, and "
                                                  "the exit status is 2"));
    const QCommandLineOption m_json =
        option({QStringLiteral("json")}, QStringLiteral("print a JSON array instead of tab-separated lines"));
    const QCommandLineOption m_imap = option({QStringLiteral("imap")}, QStringLiteral("use IMAP for this run"));
    const QCommandLineOption m_pop3 = option({QStringLiteral("pop3")}, QStringLiteral("use POP3 for this run"));
    const QCommandLineOption m_stats = option(
        {QStringLiteral("stats")},
        QStringLiteral("say on standard error how long the mail session took and what crossed the network (IMAP: "
                       "messages fetched, their bytes, all bytes read, the bytes of the search answers)"));
    const TlsOptions m_tls = tlsOptions();
    const QCommandLineOption m_timeout = option(
        {QStringLiteral("timeout")},
        QStringLiteral("how long an answer may take (default 120): a server that stays silent, or sends less than "
                       "64 KB in that time, ends the run with an error"),
        QStringLiteral("SECONDS"));
};

int ReceiveCommand::receive(const ReceiveOptions& o)
{
    MailSettings settings;
    LoadMailSettings(MailIniPath(), settings);
    std::optional<ReceiveProtocol> protocol;
    // o.imap by itself asks whether a choice was made, *o.imap which one. Without a choice
    // protocol stays empty.
    if (o.imap)
        protocol = *o.imap ? ReceiveProtocol::Imap : ReceiveProtocol::Pop3;
    CardCollector collector;
    collector.setReadTimeout(o.timeoutMs);
    // Throws when the mailbox could not be listed, so in that case nothing below runs and no card
    // is stored.
    const double sessionSeconds = runSession(collector, settings, protocol);
    const int unstored = listCards(collector, o);
    // The client belongs to the collector, so this reference holds as long as the collector does.
    const MailboxClient& client = collector.client();
    if (o.stats)
        printStats(client, collector.messages().size(), sessionSeconds);
    // Everything is listed, but something went wrong besides (the IMAP folder's state could not be
    // kept, a message too large to read): said, with the status of a partial success.
    if (client.failure()) {
        // By now the rows are written and the cards stored. The number of unstored cards no longer
        // matters for the exit code, as both kinds of trouble give the same one.
        WriteStderr(QStringLiteral("velmora receive: %1").arg(client.failure().text));
        return ExitNotAllStored;
    }
    return unstored == 0 ? ExitOk : ExitNotAllStored;
}

} // namespace

// The caller gets the verb as a plain Command and owns it; the class itself is not visible outside
// this source.
std::unique_ptr<Command> MakeReceiveCommand()
{
    return std::make_unique<ReceiveCommand>();
}
