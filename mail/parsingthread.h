#pragma once

#include "cardmail/retrievedmessage.h"

#include <QByteArray>
#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Reads retrieved messages on a thread of its own, so that a large message (an attachment of
// megabytes goes through GMime) never holds the thread that drives the session and the window.
// The thread owns only the bytes of the messages handed to it; each result comes back to the
// owner's thread by a queued call, in the order the messages were handed over.
class ParsingThread : public QObject {
public:
    explicit ParsingThread(QObject* parent = nullptr);
    // Waits for the message being read; the results not yet delivered are dropped.
    ~ParsingThread() override;
    ParsingThread(const ParsingThread&) = delete;
    ParsingThread& operator=(const ParsingThread&) = delete;

    // Receives every result, on this object's thread.
    void setHandler(std::function<void(int slot, RetrievedMessage&& message)> handler)
    {
        m_handler = std::move(handler);
    }
    // Reads `raw` as ParseRetrievedMessage does; the handler gets the result with this slot.
    void submit(int slot, QByteArray raw);
    // Messages handed over whose result has not been delivered yet, and their bytes.
    int pending() const { return m_pending; }
    qint64 pendingBytes() const { return m_pendingBytes; }
    // Forgets every message handed over so far: no result comes for them.
    void cancel();

private:
    struct Job {
        int slot;
        QByteArray raw;
        quint64 generation;
    };
    void run();
    void deliver(int slot, qsizetype bytes, quint64 generation, RetrievedMessage message);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;

    // The owner's thread only.
    std::function<void(int, RetrievedMessage&&)> m_handler;
    quint64 m_generation = 0;
    int m_pending = 0;
    qint64 m_pendingBytes = 0;
};
