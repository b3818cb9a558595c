#pragma once

#include "cardmail/retrievedmessage.h"
#include "mail/mailconnection.h"

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

// What the receive page and the command line ask of a mailbox, whichever protocol reads it (POP3
// or IMAP): receive its card messages, delete one of them, stop. Every operation is one session
// driven by the connection's signals on the caller's thread; nothing blocks.
class MailboxClient : public QObject {
    Q_OBJECT
public:
    // How the last operation ended.
    enum class Outcome {
        None,
        NotLoggedIn, // no connection, a refused greeting or a refused login (failure() says which)
        Completed,   // the session ran to its end (possibly cut short by an abort)
        Failed,      // an error to report, see failure()
        Cancelled,   // aborted before the mailbox was open: closed at once, nothing to report
    };

    using QObject::QObject;

    // Reads the messages into messages(). Throws VelmoraError when an operation runs already or
    // the settings hold what must never reach the server; nothing is sent then.
    virtual void receive() = 0;
    // Deletes the message of this entry of the last receive. Throws as receive() does.
    virtual void deleteReceived(const RetrievedMessage& message) = 0;
    // Asks the running operation to stop: before the mailbox is open (connecting, greeting,
    // login) the connection closes at once and the operation ends Cancelled; while messages are
    // read it stops at its next step, keeping what was read; a delete under way goes on.
    virtual void abort() = 0;

    virtual bool isBusy() const = 0;
    // How many messages the running receive reads in all, once the server has said (0 before).
    virtual int messagesToRead() const = 0;
    virtual bool isConnected() const = 0;
    virtual bool hasError() const = 0;
    virtual Outcome outcome() const = 0;
    // Why the last operation did not end well: kind, text and a refused certificate.
    virtual const MailFailure& failure() const = 0;
    // True when the last delete was accepted by the server.
    virtual bool messageDeleted() const = 0;
    virtual const std::vector<RetrievedMessage>& messages() const = 0;
    virtual std::vector<RetrievedMessage> takeMessages() = 0;

    // An operation whose server stays silent this long ends with an error.
    virtual void setReadTimeout(int milliseconds) = 0;
    virtual void setTraceSink(std::function<void(const QByteArray&)> sink) = 0;
    // The session waits for the server's answer to its last command before it finishes; for a
    // program that exits right after (the command line).
    virtual void setAwaitQuitAnswer(bool await) = 0;

signals:
    void connected();
    void beforeRetrieve(int number);
    void retrieveProgress(int percent);
    void disconnected();
    // Every operation ends with finished(), whatever its outcome; failed() comes first when
    // there is an error to report.
    void failed(const QString& text);
    void finished();
};
