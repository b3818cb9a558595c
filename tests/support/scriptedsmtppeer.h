#pragma once

#include <QByteArrayList>
#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>

// A one-connection SMTP server for what a real one does not do on demand: refuse EHLO, leave out
// LOGIN, refuse a recipient, fall silent. It answers like Postfix unless a reply is set for a
// command word; an empty reply means no answer at all, "<close>" hangs up without one. It records
// the command lines and the data.
class ScriptedSmtpPeer {
public:
    ScriptedSmtpPeer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] { accept(); });
    }

    quint16 port() const { return m_server.serverPort(); }
    // Sets the reply to a command word ("EHLO", "RCPT", ...) or to "GREETING".
    void setReply(const QByteArray& word, const QByteArray& reply) { m_replies[word] = reply; }

    QByteArrayList commands; // every command line, in order
    QByteArray data;         // the lines between DATA and ".", as sent (still dot-stuffed)
    bool closedByClient = false;

private:
    void accept()
    {
        m_socket = m_server.nextPendingConnection();
        QObject::connect(m_socket, &QTcpSocket::readyRead, [this] { read(); });
        QObject::connect(m_socket, &QTcpSocket::disconnected, [this] { closedByClient = true; });
        answer("GREETING", "220 peer.test ESMTP");
    }

    void answer(const QByteArray& word, const QByteArray& standard)
    {
        const QByteArray reply = m_replies.value(word, standard);
        if (reply == "<close>")
            m_socket->disconnectFromHost();
        else if (!reply.isEmpty())
            m_socket->write(reply + "\r\n");
    }

    void read()
    {
        m_buffer += m_socket->readAll();
        qsizetype end;
        while ((end = m_buffer.indexOf("\r\n")) >= 0) {
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 2);
            if (m_inData) {
                if (line == ".") {
                    m_inData = false;
                    answer("END", "250 2.0.0 Ok: queued as 1234");
                } else {
                    data += line + "\r\n";
                }
                continue;
            }
            commands.append(line);
            const QByteArray word = line.split(' ').first().toUpper();
            if (m_authStep > 0) {
                answer(m_authStep == 1 ? "AUTHUSER" : "AUTHPASS",
                       m_authStep == 1 ? "334 UGFzc3dvcmQ6" : "235 2.7.0 Authentication successful");
                m_authStep = m_authStep == 1 ? 2 : 0;
            } else if (word == "EHLO") {
                answer("EHLO", "250-peer.test\r\n250-PIPELINING\r\n250-AUTH PLAIN LOGIN\r\n250 8BITMIME");
            } else if (word == "AUTH") {
                m_authStep = 1;
                answer("AUTH", "334 VXNlcm5hbWU6");
            } else if (word == "DATA") {
                m_inData = m_replies.value("DATA", "354").startsWith("354");
                answer("DATA", "354 End data with <CR><LF>.<CR><LF>");
            } else if (word == "QUIT") {
                answer("QUIT", "221 2.0.0 Bye");
                m_socket->disconnectFromHost();
            } else {
                answer(word, "250 2.0.0 Ok");
            }
        }
    }

    QTcpServer m_server;
    QTcpSocket* m_socket = nullptr;
    QHash<QByteArray, QByteArray> m_replies;
    QByteArray m_buffer;
    bool m_inData = false;
    int m_authStep = 0;
};
