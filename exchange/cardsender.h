#pragma once

#include "cardmail/cardmessage.h"
#include "cardrecord/vcard.h"

#include <QByteArrayList>
#include <QDateTime>
#include <QObject>

#include <functional>

class SmtpSession;
struct MailSettings;

// What a card is sent as: the card (in card file form, and as the record the subject and the
// attached vCard come from), the recipients, the priority and the choices of the send.
struct CardSendRequest {
    QByteArrayList cardFile;
    TmsVCard card;
    SubjectField subject = SubjectField::Name;
    QByteArray recipients; // GBK, separated by commas or semicolons
    int priority = 2;      // 0 (highest) to 4 (lowest)
    bool attachVCard = false;
    QDateTime revision; // the attached vCard's REV
    // The vCard the card came from, when it came as one: the attached vCard gives back what the
    // card has no field for.
    QByteArray source;
};

// Sending a card as a card message over the settings' SMTP server, for the send page and
// `velmora send` alike: the message composed in one place, the session owned here, and the last
// send kept so that it can run again once the user trusts the server's certificate.
class CardSender : public QObject {
    Q_OBJECT
public:
    explicit CardSender(QObject* parent = nullptr);
    ~CardSender() override;
    CardSender(const CardSender&) = delete;
    CardSender& operator=(const CardSender&) = delete;

    // The card message of the request, with the settings' sender. Its subject may be empty: the
    // caller decides whether that is worth a question.
    static CardMessage compose(const CardSendRequest& request, const MailSettings& settings);

    // Starts sending the message. Throws VelmoraError while a send runs (the running one is left
    // alone) or when the settings hold what must never reach the server.
    void send(const CardMessage& message, const MailSettings& settings);
    // The last send once more.
    void sendAgain();
    bool isBusy() const;
    // The recipients of the last send.
    int recipientCount() const { return m_recipients; }

    // The session, for its progress signals (connected, disconnected, failed, finished) and its
    // failure.
    SmtpSession& session() { return *m_session; }

private:
    SmtpSession* m_session;
    std::function<void()> m_resend;
    int m_recipients = 0;
};
