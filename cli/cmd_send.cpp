/*
 * Sends one card file by SMTP in a single run: parseOptions checks the words and sets the TLS
 * policy, cmdSend loads the mail settings, requestOf reads the card, and sendCard composes the
 * message and waits for the session to end. parseOptions yields either options or an exit status,
 * so a usage error ends the run before Mail.ini or the card is read. A VelmoraError thrown on the
 * way becomes a message on stderr and status 1; a session failure arrives as a signal and ends in
 * the same status.
 */
#include "cli/cmd_send.h"

#include "cardfile/cardform.h"
#include "cardfile/linefile.h"
#include "cardfile/paths.h"
#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "cli/cliio.h"
#include "exchange/cardsender.h"
#include "mail/mailsettings.h"
#include "mail/secureconnection.h"
#include "mail/smtpsession.h"

#include <QCommandLineParser>
#include <QEventLoop>
#include <QFileInfo>

#include <variant>

namespace {

const QString Usage =
    QStringLiteral("usage: velmora send --to ADDRESSES [--subject name|honorific|company] "
                   "[--priority 0-4] [--attach-vcard] [--ca-file FILE] [--trust-fingerprint SHA256] FILE\n");

void printError(const QString& text)
{
    WriteStderr(QStringLiteral("velmora send: ") + text);
}

// The card field that becomes the subject, as the send page's choices name them.
SubjectField subjectField(const QString& choice)
{
    if (choice == QLatin1String("honorific"))
        return SubjectField::Honorific;
    if (choice == QLatin1String("company"))
        return SubjectField::Company;
    // parseOptions lets only three words through, so this default is reached for "name" alone; a
    // new choice needs a branch here as well as an entry in that list.
    return SubjectField::Name;
}

} // namespace

namespace {

struct SendOptions {
    QString file;
    QString to;
    QString subject;
    int priority = 2;
    bool attachVCard = false;
};

// The options (the TLS ones take effect here), or the usage error's exit status.
std::variant<SendOptions, int> parseOptions(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Sends a card file as a card message."));
    const QCommandLineOption to(QStringLiteral("to"), QStringLiteral("Recipient addresses, comma-separated."),
                                QStringLiteral("addresses"));
    const QCommandLineOption subject(QStringLiteral("subject"),
                                     QStringLiteral("Card field used as subject: name, honorific or company."),
                                     QStringLiteral("field"), QStringLiteral("name"));
    const QCommandLineOption priority(QStringLiteral("priority"), QStringLiteral("0 (highest) to 4 (lowest)."),
                                      QStringLiteral("n"), QStringLiteral("2"));
    const QCommandLineOption caFile(QStringLiteral("ca-file"),
                                    QStringLiteral("Also trust the CA certificates of this PEM file, for this run."),
                                    QStringLiteral("file"));
    const QCommandLineOption trustFingerprint(
        QStringLiteral("trust-fingerprint"),
        QStringLiteral("Trust the server's certificate although it fails verification, if its SHA-256 fingerprint "
                       "is this one; it is remembered for the server."),
        QStringLiteral("sha256"));
    const QCommandLineOption attachVCard(QStringLiteral("attach-vcard"),
                                         QStringLiteral("Also attach the card as a standard vCard (card.vcf)."));
    parser.addOptions({to, subject, priority, caFile, trustFingerprint, attachVCard});
    parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("The card file (.obn)."));
    // parse() hands errors back, where process() would end the program itself. It skips the first
    // entry as the program name, so one is put in front; without it the first real argument would
    // be lost.
    if (!parser.parse(QStringList{QStringLiteral("velmora send")} + arguments)) {
        printError(parser.errorText());
        return 2;
    }
    SendOptions o;
    bool priorityOk = false;
    // A word that is no number converts to 0, which lies within the range 0 to 4, so only
    // priorityOk tells "high" from a real 0.
    o.priority = parser.value(priority).toInt(&priorityOk);
    o.subject = parser.value(subject);
    const QStringList subjects{QStringLiteral("name"), QStringLiteral("honorific"), QStringLiteral("company")};
    if (!parser.isSet(to) || parser.positionalArguments().size() != 1 || !priorityOk || o.priority < 0 ||
        o.priority > 4 || !subjects.contains(o.subject)) {
        printError(Usage);
        return 2;
    }
    o.file = parser.positionalArguments().first();
    o.to = parser.value(to);
    o.attachVCard = parser.isSet(attachVCard);
    // TlsPolicy is changed only once the checks above have passed, so a command line they refuse
    // leaves it as it was.
    if (parser.isSet(caFile))
        TlsPolicy::addCaFile(parser.value(caFile));
    if (parser.isSet(trustFingerprint))
        TlsPolicy::setConfirmedFingerprint(parser.value(trustFingerprint).toLatin1());
    return o;
}

CardSendRequest requestOf(const SendOptions& o, const MailSettings& settings)
{
    CardSendRequest request;
    request.cardFile = ReadLinesFromFile(o.file);
    RequireCardFileLines(request.cardFile, o.file);
    request.card = CardOfCardFile(request.cardFile);
    request.subject = subjectField(o.subject);
    request.recipients = Gbk::fromUnicode(o.to);
    request.priority = o.priority;
    // The option can only switch the vCard on: with AttachVCard set in the settings it goes along
    // even without --attach-vcard.
    request.attachVCard = o.attachVCard || settings.AttachVCard;
    request.revision = QFileInfo(o.file).lastModified();
    return request;
}

// Sends and waits in a local loop (no window to keep alive); the exit status.
int sendCard(const SendOptions& o, const MailSettings& settings)
{
    CardSender sender;
    SmtpSession& session = sender.session();
    QEventLoop loop;
    QString error;
    // Both signals are connected before send(), since an end reported during that call would
    // otherwise be missed.
    QObject::connect(&session, &SmtpSession::finished, &loop, &QEventLoop::quit);
    QObject::connect(&session, &SmtpSession::failed, &loop, [&](const QString& text) {
        error = text;
        loop.quit();
    });
    sender.send(CardSender::compose(requestOf(o, settings), settings), settings);
    // If the session ended inside send(), quit() came before the loop ran and had no effect;
    // exec() would then wait for a signal that has already passed.
    if (sender.isBusy())
        loop.exec();
    if (error.isEmpty())
        return 0;
    printError(error);
    // Present when the server's certificate was refused; the fingerprint is printed after the
    // error so that it can be confirmed and given in a second run.
    if (const auto& refused = session.failure().certificate) {
        printError(QStringLiteral("only if the server's operator confirms this fingerprint, trust it with "
                                  "--trust-fingerprint %1")
                       .arg(QString::fromLatin1(refused->fingerprint)));
    }
    return 1;
}

} // namespace

int cmdSend(const QStringList& arguments)
{
    if (WantsHelp(arguments))
        return ShowHelp(Usage);
    try {
        const std::variant<SendOptions, int> parsed = parseOptions(arguments);
        if (const int* exitCode = std::get_if<int>(&parsed))
            return *exitCode;
        MailSettings settings;
        LoadMailSettings(MailIniPath(), settings);
        return sendCard(std::get<SendOptions>(parsed), settings);
    } catch (const VelmoraError& e) {
        printError(e.text());
        return 1;
    }
}
