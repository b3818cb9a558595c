#pragma once

#include "exchange/cardcollector.h"

#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace Ui {
class ReceiveCardPage;
}
class CardDocument;
class MailboxClient;
class QTreeWidgetItem;
struct MailSettings;

// Page 6 of the main window: the card messages of the last receive, with "接收", "查看" and
// "删除", and the details of the clicked row. The receive and the storing of its cards are the
// page's CardCollector's; the page shows the rows it reports and says how it ended.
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
    void setListingSlice(std::chrono::milliseconds slice) { m_collector.setSlice(slice); }
    // True from the start of a card listing until its last message is stored, an error stops it
    // or the window closes.
    bool isListing() const { return m_collector.isStoring(); }
    // The messages of the last receive, and whether a delete of one is under way.
    int messageCount() const { return m_messageCount; }
    bool isDeletingMessage() const { return m_deletingMessage; }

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
    // A row for one card the collector reported.
    void addRow(const CardCollector::Row& row);
    void endListing(const CardCollector::Summary& summary);
    bool isOperationRunning() const;
    void setGauge(int percent);
    // Takes a deleted message's row and the details shown for it off the page.
    void removeRow(QTreeWidgetItem* row);
    void messageProgress(int percent);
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
    CardCollector m_collector;
    Operation m_operation = Operation::None;
    QTreeWidgetItem* m_deletingRow = nullptr;
    int m_messageCount = 0;
    bool m_deletingMessage = false;
    QTimer m_gaugeTimer; // zero-interval: shows m_gauge once the current read is handled
    int m_gauge = 0;
    // The message being read and how many the receive reads in all.
    struct Reading {
        int number = 0;
        int total = 0;
    };
    Reading m_reading;
};
