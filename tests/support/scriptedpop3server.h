#pragma once

#include <QByteArrayList>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

// A POP3 peer on 127.0.0.1, port 0, that answers from a script: for faults a real server cannot
// be made to show (a refused RETR, a dropped connection, silence).
class ScriptedPop3Server : public QObject {
    Q_OBJECT
public:
    // The bytes to send for a command line; Close drops the connection after sending them.
    struct Reply {
        QByteArray bytes;
        bool close = false;
    };
    using Script = std::function<Reply(const QByteArray& command)>;

    explicit ScriptedPop3Server(QByteArray greeting = "+OK ready\r\n") : m_greeting(std::move(greeting))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, &ScriptedPop3Server::accept);
    }

    quint16 port() const { return m_server.serverPort(); }
    void setScript(Script script) { m_script = std::move(script); }
    // Answers from `from` on are held back until `until` has arrived: shows that commands were
    // pipelined.
    void holdAnswers(const QByteArray& from, const QByteArray& until)
    {
        m_holdFrom = from;
        m_holdUntil = until;
    }

    QByteArrayList commands; // every line received, in order
    int connections = 0;

    // A mailbox of messages as RETR sends them (dot-stuffing applied here).
    static Script mailbox(const QByteArrayList& messages, bool pipelining = false)
    {
        return [messages, pipelining](const QByteArray& c) -> Reply {
            const QByteArrayList w = c.split(' ');
            const int n = w.value(1).toInt();
            if (c == "CAPA")
                return {pipelining ? "+OK\r\nUSER\r\nPIPELINING\r\n.\r\n" : "-ERR no\r\n"};
            if (w[0] == "USER" || w[0] == "PASS" || w[0] == "DELE")
                return {"+OK\r\n"};
            if (c == "STAT")
                return {"+OK " + QByteArray::number(messages.size()) + " 0\r\n"};
            if (c == "LAST")
                return {"-ERR Unknown command: LAST\r\n"};
            if (n < 1 || n > messages.size())
                return {"-ERR no such message\r\n"};
            if (w[0] == "LIST")
                return {"+OK " + QByteArray::number(n) + " " + QByteArray::number(messages[n - 1].size()) + "\r\n"};
            if (w[0] == "UIDL")
                return {"+OK " + QByteArray::number(n) + " uid" + QByteArray::number(n) + "\r\n"};
            if (w[0] == "RETR")
                return {"+OK\r\n" + stuff(messages[n - 1]) + ".\r\n"};
            return {"-ERR unknown\r\n"};
        };
    }

    // RFC 1939 §3: a line that begins with "." goes out with one more in front.
    static QByteArray stuff(const QByteArray& message)
    {
        QByteArray out;
        qsizetype from = 0;
        while (from < message.size()) {
            const qsizetype crlf = message.indexOf("\r\n", from);
            const qsizetype end = crlf < 0 ? message.size() : crlf + 2;
            if (message.at(from) == '.')
                out += '.';
            out += message.mid(from, end - from);
            from = end;
        }
        if (!out.endsWith("\r\n"))
            out += "\r\n";
        return out;
    }

private:
    void accept()
    {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            ++connections;
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            socket->write(m_greeting);
        }
    }

    void read(QTcpSocket* socket)
    {
        while (socket->canReadLine()) {
            QByteArray line = socket->readLine();
            line.chop(line.endsWith("\r\n") ? 2 : 1);
            commands.append(line);
            if (line == "QUIT") {
                socket->disconnectFromHost();
                return;
            }
            const Reply reply = m_script ? m_script(line) : Reply{};
            m_held += reply.bytes;
            if (commands.contains(m_holdFrom) && !commands.contains(m_holdUntil))
                continue;
            socket->write(m_held);
            m_held.clear();
            if (reply.close) {
                socket->disconnectFromHost();
                return;
            }
        }
    }

    QTcpServer m_server;
    QByteArray m_greeting;
    Script m_script;
    QByteArray m_holdFrom = "\n"; // no command is a line feed: nothing is held
    QByteArray m_holdUntil;
    QByteArray m_held;
};
