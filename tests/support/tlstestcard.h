#pragma once

#include "cardfile/cardform.h"
#include "cardfile/linefile.h"
#include "cardmail/cardmessage.h"
#include "cardrecord/gbk.h"
#include "cardrecord/vcard.h"

#include <QDateTime>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

// A card message as the send page makes it: a card file whose lines are encoded once more.
template <typename Folder> CardMessage TestCardMessage(const Folder& dir, const QByteArray& from, const QByteArray& to)
{
    TmsVCard card;
    card.Identification.FormattedName = Gbk::fromUnicode(QStringLiteral("张三"));
    card.BusinessInfo.Company.Name = Gbk::fromUnicode(QStringLiteral("维莫拉公司"));
    const QString file = dir.filePath(QStringLiteral("card.obn"));
    card.SaveToFile(file);
    CardTextToCardFile(file);
    CardMessage message;
    message.personalEmail = from;
    message.recipients = to;
    message.subject = card.Identification.FormattedName;
    message.body = EncodeCardLines(ReadLinesFromFile(file));
    return message;
}

// A plain one-connection server that answers each command by its first word from a table, for a
// server that does not offer STARTTLS or STLS. It records the lines it got.
class PlainPeer {
public:
    PlainPeer(QByteArray greeting, QHash<QByteArray, QByteArray> answers)
        : m_greeting(std::move(greeting)), m_answers(std::move(answers))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            m_socket = m_server.nextPendingConnection();
            QObject::connect(m_socket, &QTcpSocket::readyRead, [this] { read(); });
            m_socket->write(m_greeting + "\r\n");
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    QByteArrayList lines;

private:
    void read()
    {
        m_buffer += m_socket->readAll();
        qsizetype end;
        while ((end = m_buffer.indexOf("\r\n")) >= 0) {
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 2);
            lines.append(line);
            const QByteArray answer = m_answers.value(line.split(' ').first().toUpper(), "500 unknown");
            m_socket->write(answer + "\r\n");
        }
    }

    QTcpServer m_server;
    QTcpSocket* m_socket = nullptr;
    QByteArray m_greeting;
    QHash<QByteArray, QByteArray> m_answers;
    QByteArray m_buffer;
};
