/*
 * Builds a card message from a request and hands it to a single SMTP session. Composing is
 * separate from sending, so a caller can look at the message in between. A send keeps its server,
 * envelope and text, from which sendAgain repeats it.
 */
#include "exchange/cardsender.h"

#include "cardrecord/error.h"
#include "cardrecord/vcardexchange.h"
#include "mail/mailservers.h"
#include "mail/mailsettings.h"
#include "mail/mailtexts.h"
#include "mail/smtpsession.h"

// The session is a QObject child of the sender, which deletes it.
CardSender::CardSender(QObject* parent) : QObject(parent), m_session(new SmtpSession(this)) {}

CardSender::~CardSender() = default;

CardMessage CardSender::compose(const CardSendRequest& request, const MailSettings& settings)
{
    CardMessage message = BuildCardMessage(request.cardFile, CardSubject(request.card, request.subject),
                                           settings.PersonalEmail, request.recipients, request.priority);
    if (request.attachVCard) {
        VCard::WriteOptions options; // 3.0, UTF-8, for standard mail programs
        options.revision = request.revision;
        options.source = request.source;
        message.vcard = VCard::Write(request.card, options);
    }
    return message;
}

void CardSender::send(const CardMessage& message, const MailSettings& settings)
{
    // One send at a time: a second request leaves the running one alone.
    if (m_session->isBusy())
        throw VelmoraError(MailText::sendBusy());
    // Worked out before any member changes: if one of these calls throws, the previous send stays
    // repeatable.
    const SmtpServer server = SmtpServerOf(settings);
    const SmtpEnvelope envelope = cardEnvelope(message);
    const QByteArray text = cardMessageText(message, QDateTime::currentDateTime());
    m_recipients = int(envelope.recipients.size());
    // Captured by value, so a repeat sends the same bytes to the same server even if the settings
    // have changed since.
    m_resend = [this, server, envelope, text] { m_session->send(server, envelope, text); };
    m_resend();
}

void CardSender::sendAgain()
{
    // Empty until the first send.
    if (m_resend)
        m_resend();
}

bool CardSender::isBusy() const
{
    return m_session->isBusy();
}
