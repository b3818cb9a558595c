#pragma once

#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

namespace Ui {
class SendCardPage;
}
class CardDocument;
class CardSender;
class SmtpSession;
struct MailSettings;

// Page 5 of the main window: recipients, the card field that becomes the subject, the priority,
// and "发送", which sends the card in the editor as a card message. It works on the card document
// and the mail settings; takeFromEditor copies the editor's fields into the document's card. The
// page owns the program's one CardSender; the choices stay as the user leaves them for the run.
class SendCardPage : public QWidget {
    Q_OBJECT
public:
    // The recipient text the page starts with: our own mailbox.
    static const char* const DefaultRecipient;

    SendCardPage(CardDocument& document, MailSettings& settings, std::function<void()> takeFromEditor,
                 QWidget* parent = nullptr);
    ~SendCardPage() override;
    SendCardPage(const SendCardPage&) = delete;
    SendCardPage& operator=(const SendCardPage&) = delete;

    SmtpSession& session();
    // The recipients filled in (the people chosen in 名片夹), comma separated.
    void setRecipients(const QStringList& addresses);

public slots:
    void bnSendCardClick();

signals:
    // The subject field is empty and the user wants to fill it in: the editor's summary page.
    void fillSubjectRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void sendCard();
    void SMTPConnected();
    void SMTPDisconnected();
    void SMTPFailed(const QString& text);

    std::unique_ptr<Ui::SendCardPage> ui;
    CardDocument& m_document;
    MailSettings& m_settings;
    std::function<void()> m_takeFromEditor;
    CardSender* m_sender;
};
