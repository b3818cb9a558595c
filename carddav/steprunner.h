#pragma once

#include "carddav/syncplan.h"
#include "carddav/syncstate.h"
#include "mail/secureconnection.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUrl>
#include <functional>
#include <optional>

class CardDavClient;
class LocalCards;
struct DavReply;

// Does a plan's steps: local ones on the spot (through LocalCards), uploads and deletions on the
// server several at a time, a conflict's copy stored here. Each step done is
// put into the state at once; the state is written every half second and at once after a conflict,
// so that a sync cut off anywhere is completed by the next without a card twice. An answer the
// server should not have given stops the run there (failed); finished when every step is answered.
class SyncStepRunner : public QObject {
    Q_OBJECT
public:
    SyncStepRunner(CardDavClient& client, LocalCards& cards, SyncState& state, QObject* parent = nullptr);

    void start(const QUrl& book, const QList<SyncStep>& steps, RemoteListing remote, LocalListing local);
    const SyncSummary& summary() const { return m_summary; }

    // The state's changes written when the last write is half a second ago, or now (force); throws.
    void saveState(bool force);
    // The whole state written, as a sync ends; throws.
    void saveWhole();
    bool unsaved() const { return m_unsaved; }

signals:
    void stepDone(const SyncStep& step, int done, int total);
    void failed(const QString& text, const std::optional<RefusedCertificate>& refused);
    void finished();

private:
    void nextStep();
    void runStep(const SyncStep& step);
    void advance(const SyncStep& step, bool again);
    void upload(const SyncStep& step, const QString& href, bool isNew, std::function<void()> then);
    void uploaded(const SyncStep& step, SyncEntry entry, const DavReply& reply, const std::function<void()>& then);
    // The step and the Down steps that follow it (up to a bound) written at once.
    void downloadRun(const SyncStep& first);
    void link(const SyncStep& step);
    void deleteRemote(const SyncStep& step);
    void conflict(const SyncStep& step);
    // The step's answer checked: false after failing.
    bool answerOk(const SyncStep& step, const DavReply& reply, const char* verb, bool goneIsDone);
    void fail(const QString& text, std::optional<RefusedCertificate> refused = std::nullopt);

    QString freshUid(const QString& wanted, const QString& file) const;
    QString hrefForUid(const QString& uid) const;

    CardDavClient& m_client;
    LocalCards& m_cards;
    SyncState& m_state;
    QUrl m_book;
    QList<SyncStep> m_steps;
    RemoteListing m_remote;
    LocalListing m_local;
    QSet<QString> m_takenUids; // of the state and the server, and of what went up
    int m_next = 0;
    int m_stepsDone = 0;
    bool m_running = false;
    SyncSummary m_summary;
    QElapsedTimer m_lastSave;
    bool m_unsaved = false;
};
