#pragma once

#include <QWidget>
#include <memory>

namespace Ui {
class ReceiveCardPage;
}
class Pop3Client;
class QTreeWidgetItem;
class TFormObn;
struct RetrievedMessage;

// Page 6 of the main window: the card messages of the last receive, with "接收", "查看" and
// "删除", and the details of the clicked row. The page owns the program's one POP3 client; the
// message list `msg` is that client's list of the last receive.
class ReceiveCardPage : public QWidget {
    Q_OBJECT
public:
    // The question asked before a running POP3 operation is cut short.
    static QString abortQuestion();

    explicit ReceiveCardPage(TFormObn& form, QWidget* parent = nullptr);
    ~ReceiveCardPage() override;
    ReceiveCardPage(const ReceiveCardPage&) = delete;
    ReceiveCardPage& operator=(const ReceiveCardPage&) = delete;

    Pop3Client& client() { return *m_client; }

    // While a POP3 session is open: asks, owned by `owner`, whether to stop it, and stops it on
    // Yes. Returns false only for No. Nothing is asked when no session is open.
    bool askAbort(QWidget* owner);

public slots:
    void sbReceiveCardClick();
    void lvHeadersClick();
    void lvHeadersDblClick();
    void sbDelCardClick();

public:
    // Lists the card messages among the first n of the last receive and stores each in the card
    // directory. Throws the decoder's or the file's error; the rows added before it stay.
    void ListCardMessages(int n);
    // Shows the selected row's card in the editor (page 0).
    void ViewSelectedCard();

private:
    void ApplyPopSettings();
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
    TFormObn& m_form;
    Pop3Client* m_client;
    Operation m_operation = Operation::None;
    QTreeWidgetItem* m_deletingRow = nullptr;
};
