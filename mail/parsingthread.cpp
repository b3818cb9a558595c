/*
 * Runs ParseRetrievedMessage() on a worker thread fed from a locked queue and returns each result
 * through the owner's event loop. The mutex guards only the queue and the stop flag. The counters,
 * the handler and the current generation belong to the owner's thread, so submit() and cancel()
 * must be called there; the worker sees only the generation copied into its job.
 */
#include "mail/parsingthread.h"

ParsingThread::ParsingThread(QObject* parent) : QObject(parent) {}

ParsingThread::~ParsingThread()
{
    {
        // Set under the lock, so that the worker cannot miss the flag between testing its
        // condition and going to sleep.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_jobs.clear();
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void ParsingThread::submit(int slot, QByteArray raw)
{
    // The thread starts with the first large message; a mailbox of small ones never needs it.
    if (!m_thread.joinable())
        m_thread = std::thread(&ParsingThread::run, this);
    ++m_pending;
    m_pendingBytes += raw.size();
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back({slot, std::move(raw), m_generation});
    }
    m_wake.notify_one();
}

void ParsingThread::cancel()
{
    // Results already on their way carry the old number; deliver() drops them before they could
    // lower the counters reset here.
    ++m_generation;
    m_pending = 0;
    m_pendingBytes = 0;
    std::lock_guard lock(m_mutex);
    m_jobs.clear();
}

void ParsingThread::run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        RetrievedMessage message = ParseRetrievedMessage(job.raw);
        const qsizetype bytes = job.raw.size();
        job.raw = QByteArray(); // the bytes go here, not on the owner's thread
        QMetaObject::invokeMethod(
            this,
            [this, slot = job.slot, bytes, generation = job.generation, message = std::move(message)]() mutable {
                deliver(slot, bytes, generation, std::move(message));
            },
            Qt::QueuedConnection);
    }
}

void ParsingThread::deliver(int slot, qsizetype bytes, quint64 generation, RetrievedMessage message)
{
    if (generation != m_generation)
        return;
    --m_pending;
    m_pendingBytes -= bytes;
    if (m_handler)
        m_handler(slot, std::move(message));
}
