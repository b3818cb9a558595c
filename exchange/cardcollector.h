#pragma once

#include "cardbox/cardlist.h"
#include "cardmail/retrievedmessage.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class CardStore;
class MailboxClient;
struct MailSettings;
enum class ReceiveProtocol;

// Collecting cards from the mailbox: a receive over POP3 or IMAP (as the settings say, or as the
// caller chooses), then each card of the card messages stored in the collection, in slices of a
// few milliseconds so that a window stays responsive. It owns both mailbox clients (one at work at
// a time) and the messages of the last receive; a delete goes to the client whose receive made
// them. The window's page and `velmora receive` only show what it reports.
class CardCollector : public QObject {
    Q_OBJECT
public:
    // One card of a received card message: the message's place in messages(), the card's place
    // among the message's cards, and the file it was stored in or why it could not be.
    struct Row {
        int message = 0;
        CardList::CardOutcome outcome;
    };
    // How a storing run ended.
    struct Summary {
        int cards = 0;          // rows reported
        int added = 0;          // stored in a file of their own
        int updated = 0;        // replaced the same person's older card
        int unchanged = 0;      // a file already held exactly this card
        int older = 0;          // the same person's stored card is newer
        QStringList failures;   // "SENDER 发来的“SUBJECT”：REASON", one per card not stored
        QString indexProblem;   // why the collection's index could not learn the cards (they are stored)
        bool completed = false; // every message was looked at (not stopped)
    };

    // What storing did, counted by what became of each card, and where the files are:
    // "收到 3 张名片：新保存 1 张，更新 1 张，1 张已在名片夹中。保存在 /home/…/card/".
    static QString summaryText(const Summary& summary, const QString& folder);

    static constexpr std::chrono::milliseconds DefaultSlice{8};

    explicit CardCollector(QObject* parent = nullptr);
    ~CardCollector() override;
    CardCollector(const CardCollector&) = delete;
    CardCollector& operator=(const CardCollector&) = delete;

    // The client at work, or the one the next receive of these settings uses.
    MailboxClient& client();
    MailboxClient& clientFor(const MailSettings& settings) const;

    // Starts a receive from the settings' server, over their protocol or the one given. Throws
    // VelmoraError as MailboxClient::receive does.
    void receive(const MailSettings& settings, std::optional<ReceiveProtocol> protocol = std::nullopt);
    // Deletes the message at this place of messages() from the mailbox it came from.
    void deleteMessage(int index, const MailSettings& settings);
    bool isBusy() const;
    // For both clients: how long an answer may take, and whether a session waits for the answer
    // to its last command (a program that exits right after).
    void setReadTimeout(int milliseconds);
    void setAwaitQuitAnswer(bool await);

    // The messages of the last completed receive; rows point into this list by index.
    const std::vector<RetrievedMessage>& messages() const { return m_messages; }
    const RetrievedMessage* message(int index) const;
    // Takes the messages of the receive that just completed from its client.
    void takeMessages();

    // Starts storing every card of the first n messages in cardDir (an empty cardDir stores
    // nothing and only reports the cards), one slice per event-loop turn: a row() for each card,
    // then storingFinished(). storeAll() does the same at once, for a program without a window.
    void startStoring(const QString& cardDir, int n);
    Summary storeAll(const QString& cardDir);
    // Ends a storing run where it stands; storingFinished() follows.
    void stopStoring();
    bool isStoring() const { return m_storing.active; }
    void setSlice(std::chrono::milliseconds slice) { m_slice = slice; }

signals:
    void row(const CardCollector::Row& row);
    void storingFinished(const CardCollector::Summary& summary);

private:
    void useClient(MailboxClient* client, const MailSettings& settings);
    // Stores the cards of number messages from first on, reporting each.
    void storeMessages(int first, int number);
    void count(const CardList::CardOutcome& outcome);
    void continueStoring();

    MailboxClient* m_pop3;
    MailboxClient* m_imap;
    MailboxClient* m_client;       // the client of the current or last operation
    MailboxClient* m_listedClient; // the client whose receive made m_messages
    std::vector<RetrievedMessage> m_messages;

    struct Storing {
        bool active = false;
        int next = 0;
        int count = 0;
        QString cardDir;
        Summary summary;
        // The collection's one writer: it keeps each stored card with who sent it, when and in
        // which message.
        std::shared_ptr<CardStore> store;
    };
    Storing m_storing;
    QTimer m_timer; // zero-interval: the next slice once pending events are handled
    std::chrono::milliseconds m_slice = DefaultSlice;
    int m_batch = 1; // messages a slice
};
