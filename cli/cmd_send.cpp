/*
 * Mails a card file as a card message over SMTP and turns the outcome into an exit status.
 * execute() checks the options into a SendOptions and loads the mail settings, requestOf() builds
 * the request from both, and sendCard() composes the message, sends it and waits. Sending reports
 * through the signals of SmtpSession, so a local event loop bridges them to a plain return value.
 * Option mistakes end before the settings or the card file are read; a VelmoraError after that is
 * printed and becomes ExitFailure.
 */
#include "cli/cmd_send.h"

#include "cardbox/cardstore.h"

#include "cardfile/cardform.h"
#include "cardfile/linefile.h"
#include "cardfile/paths.h"
#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "cli/cliio.h"
#include "cli/command.h"
#include "exchange/cardsender.h"
#include "mail/mailsettings.h"
#include "mail/secureconnection.h"
#include "mail/smtpsession.h"

#include <QEventLoop>
#include <QFileInfo>

namespace {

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
    // "name" ends here, as would any other word; execute() has refused unknown words before this
    // is called.
    return SubjectField::Name;
}

} // namespace

namespace {

// The checked command line. The subject has no default here: execute() fills in "name" when the
// option is absent.
struct SendOptions {
    QString file;
    QString to;
    QString subject;
    int priority = 2;
    bool attachVCard = false;
};

CardSendRequest requestOf(const SendOptions& o, const MailSettings& settings)
{
    CardSendRequest request;
    request.cardFile = ReadLinesFromFile(o.file);
    // The lines are checked before CardOfCardFile interprets them; the file name is passed along
    // with them.
    RequireCardFileLines(request.cardFile, o.file);
    request.card = CardOfCardFile(request.cardFile);
    request.subject = subjectField(o.subject);
    request.recipients = Gbk::fromUnicode(o.to);
    request.priority = o.priority;
    // The option can add the vCard but not suppress it: with AttachVCard set in the settings, it
    // is attached even without --attach-vcard.
    request.attachVCard = o.attachVCard || settings.AttachVCard;
    request.revision = QFileInfo(o.file).lastModified();
    request.source = CardStore::KeptVCardOf(o.file);
    return request;
}

// Sends and waits in a local loop (no window to keep alive); the exit status.
int sendCard(const SendOptions& o, const MailSettings& settings)
{
    CardSender sender;
    SmtpSession& session = sender.session();
    QEventLoop loop;
    QString error;
    // Connected before send(), so that a result signalled during that call is not missed. The loop
    // is the receiver and is destroyed before the sender, which ends both connections while the
    // session still exists.
    QObject::connect(&session, &SmtpSession::finished, &loop, &QEventLoop::quit);
    QObject::connect(&session, &SmtpSession::failed, &loop, [&](const QString& text) {
        error = text;
        loop.quit();
    });
    sender.send(CardSender::compose(requestOf(o, settings), settings), settings);
    // quit() has no effect on a loop that is not running yet. If the attempt was already over when
    // send() returned, exec() would wait for a signal that has passed.
    if (sender.isBusy())
        loop.exec();
    if (error.isEmpty())
        return 0;
    printError(error);
    // Set when the failure was a refused certificate; the fingerprint is then shown as the
    // argument the user would have to pass.
    if (const auto& refused = session.failure().certificate) {
        printError(QStringLiteral("only if the server's operator confirms this fingerprint, trust it with "
                                  "--trust-fingerprint %1")
                       .arg(QString::fromLatin1(refused->fingerprint)));
    }
    return 1;
}

class SendCommand : public Command {
public:
    SendCommand()
        : Command(QStringLiteral("send"), QStringLiteral("mail a card file"),
                  QStringLiteral("Sends the card file FILE as a card message through the SMTP server of Mail.ini.\n"
                                 "Exit status 0 when sent, 1 on a failure, 2 on a usage error.\n"))
    {
        argument(QStringLiteral("FILE"), QStringLiteral("the card file (.obn)"));
    }

protected:
    int execute(const QCommandLineParser& parser) override
    {
        SendOptions o;
        o.file = parser.positionalArguments().first();
        o.to = parser.value(m_to);
        o.subject = parser.isSet(m_subject) ? parser.value(m_subject) : QStringLiteral("name");
        // toInt() gives 0 for text that is no number, and 0 is a valid priority, the highest.
        // Without the flag "--priority abc" would pass the range check as 0.
        bool priorityOk = true;
        if (parser.isSet(m_priority))
            o.priority = parser.value(m_priority).toInt(&priorityOk);
        if (!priorityOk || o.priority < 0 || o.priority > 4)
            return usageError(QStringLiteral("--priority takes 0 to 4"));
        const QStringList subjects{QStringLiteral("name"), QStringLiteral("honorific"), QStringLiteral("company")};
        if (!subjects.contains(o.subject))
            return usageError(QStringLiteral("--subject takes name, honorific or company"));
        o.attachVCard = parser.isSet(m_attachVCard);
        // Covers reading the settings, the card file and composing the message. A failure of the
        // SMTP session does not arrive here as an exception but as the return value of sendCard().
        try {
            m_tls.apply(parser);
            MailSettings settings;
            LoadMailSettings(MailIniPath(), settings);
            return sendCard(o, settings);
        } catch (const VelmoraError& e) {
            printError(e.text());
            return ExitFailure;
        }
    }

private:
    const QCommandLineOption m_to =
        option({QStringLiteral("to")}, QStringLiteral("recipient addresses, comma-separated"),
               QStringLiteral("ADDRESSES"), Need::Required);
    const QCommandLineOption m_subject =
        option({QStringLiteral("subject")}, QStringLiteral("the card field used as subject (name unless told)"),
               QStringLiteral("name|honorific|company"));
    const QCommandLineOption m_priority =
        option({QStringLiteral("priority")}, QStringLiteral("0 (highest) to 4 (lowest), 2 unless told"),
               QStringLiteral("0-4"));
    const QCommandLineOption m_attachVCard =
        option({QStringLiteral("attach-vcard")}, QStringLiteral("also attach the card as a standard vCard (card.vcf)"));
    const TlsOptions m_tls = tlsOptions();
};

} // namespace

std::unique_ptr<Command> MakeSendCommand()
{
    return std::make_unique<SendCommand>();
}
