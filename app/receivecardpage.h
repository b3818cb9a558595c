#pragma once

#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include "cardmail/retrievedmessage.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace Ui {
class ReceiveCardPage;
}
class CardDocument;
class ImapClient;
class MailboxClient;
class Pop3Client;
class QTreeWidgetItem;
struct MailSettings;

// Page 6 of the main window: the card messages of the last receive, with "接收", "查看" and
// "删除", and the details of the clicked row. The page owns the program's mailbox clients (POP3
// and IMAP, one at work at a time, as the settings' 接收方式 says) and the message list `msg` of
// the last receive, which the client hands over when it ends.
class ReceiveCardPage : public QWidget {
    Q_OBJECT
public:
    // The question asked before a running POP3 operation is cut short.
    static QString abortQuestion();

    // The page works on the card document and the mail settings; owner is the main window, over
    // which its questions and the progress window appear and whose close ends a listing.
    ReceiveCardPage(CardDocument& document, const MailSettings& settings, QWidget& owner, QWidget* parent = nullptr);
    ~ReceiveCardPage() override;
    ReceiveCardPage(const ReceiveCardPage&) = delete;
    ReceiveCardPage& operator=(const ReceiveCardPage&) = delete;

    // The client at work, or the one the next receive uses when none is.
    MailboxClient& client();

    // How long one slice of the card listing may keep the window thread before it hands back to
    // the event loop.
    static constexpr std::chrono::milliseconds DefaultListingSlice{8};
    void setListingSlice(std::chrono::milliseconds slice) { m_listingSlice = slice; }
    // True from the start of a card listing until its last message is stored, an error stops it
    // or the window closes.
    bool isListing() const { return m_listing.active; }

    // While a POP3 session is open: asks, owned by `owner`, whether to stop it, and stops it on
    // Yes. Returns false only for No. Nothing is asked when no session is open.
    bool askAbort(QWidget* owner);

public slots:
    void sbReceiveCardClick();
    void lvHeadersClick();
    void lvHeadersDblClick();
    void sbDelCardClick();

public:
    // Starts listing the card messages among the first n of the last receive, storing each in the
    // card directory. The work runs in slices between which the window handles its events;
    // listingFinished() follows its end. A decoder or file error stops it in the error box; the
    // rows added before it stay.
    void ListCardMessages(int n);
    // Shows the selected row's card in the document, after the question about unsaved changes.
    void ViewSelectedCard();
    // Asks whether the card in the editor may be replaced; false stops 查看.
    void setReplaceCardQuestion(std::function<bool()> question) { m_replaceCardQuestion = std::move(question); }

signals:
    void listingFinished();
    // The document holds the card of the selected row: the editor shows it (page 0).
    void cardShown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Picks the client of the settings' receive protocol and gives it its server.
    void ApplyPopSettings();
    MailboxClient& configuredClient() const;
    // Makes this client the one at work, with its server from the settings.
    void useClient(MailboxClient* client);
    // One slice of the listing: messages until the slice's time is up. False when it stopped.
    bool listSlice();
    // A row for the card-th card of the message at index of the list.
    QTreeWidgetItem* addRow(const RetrievedMessage& message, int index, int card);
    void continueListing();
    void endListing();
    bool isOperationRunning() const;
    void setGauge(int percent);
    void POPConnect();
    void POPDisconnect();
    void POPFinished();
    // A failed operation: asks to trust the server's certificate when that was the reason, else
    // shows the error.
    void showFailure(bool retryReceive);
    // The message a row was made from, or nullptr when the list no longer holds it.
    const RetrievedMessage* messageOf(const QTreeWidgetItem* row) const;
    void cancelRetrieval();

    enum class Operation { None, Receive, Delete };

    std::unique_ptr<Ui::ReceiveCardPage> ui;
    CardDocument& m_document;
    const MailSettings& m_settings;
    QWidget& m_owner;
    std::function<bool()> m_replaceCardQuestion;
    Pop3Client* m_pop3;
    ImapClient* m_imap;
    MailboxClient* m_client;       // the client of the current or last operation
    MailboxClient* m_listedClient; // the client whose receive made m_messages: deletes go to it
    // The messages of the last receive that the page listed; rows point into it by index.
    std::vector<RetrievedMessage> m_messages;
    Operation m_operation = Operation::None;
    QTreeWidgetItem* m_deletingRow = nullptr;

    // The card listing in progress: messages [next, count) of the message list remain.
    struct Listing {
        bool active = false;
        int next = 0;
        int count = 0;
        int listed = 0; // card messages listed so far
        QString cardDir;
        QStringList failures; // the messages that could not be stored, with sender and subject
    };
    Listing m_listing;
    QTimer m_listingTimer; // zero-interval: the next slice once pending events are handled
    std::chrono::milliseconds m_listingSlice = DefaultListingSlice;
    QTimer m_gaugeTimer; // zero-interval: shows m_gauge once the current read is handled
    int m_gauge = 0;
};
