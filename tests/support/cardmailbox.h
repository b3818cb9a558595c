#pragma once

#include "cardfile/cardform.h"
#include "tests/support/gbktext.h"

#include <QByteArrayList>
#include <QString>

// A mailbox of card messages the way other programs deliver them, for the tests that read a
// real Dovecot: encoded subjects of both charsets, a multipart message with a quoted-printable
// card, a card without Message-ID, subjects that are no plain file names, cards without subject
// and a message that is no card.
namespace CardMailbox {

using ::gbk;

// The card of one person: each name has an e-mail address of its own.
inline QByteArrayList cardText(const char* name)
{
    const QByteArray email = "EMAIL;INTERNET:" + QByteArray(name).toHex() + "@x.org";
    return {"QuorinVelmora",        "BEGIN:ORBINE", "VERSION:1.5", gbk("N:") + gbk(name) + ";",
            gbk("FN:") + gbk(name), email,          "END:ORBINE"};
}

// The body of a card message: the card file form encoded once more, CR LF after every line.
inline QByteArray cardBody(const char* name)
{
    return EncodeCardLines(EncodeCardLines(cardText(name))).join("\r\n") + "\r\n";
}

// RFC 2045 §6.7: quoted-printable of ASCII lines only needs "=" escaped.
inline QByteArray quotedPrintable(const QByteArray& text)
{
    QByteArray out = text;
    return out.replace("=", "=3D");
}

inline QByteArray header(const QByteArray& subject, const QByteArray& messageId, int n)
{
    QByteArray h = "Return-Path: <sender@velmora.test>\r\nFrom: sender" + QByteArray::number(n) +
                   "@velmora.test\r\nDate: Tue, 15 Dec 2026 10:0" + QByteArray::number(n % 10) + ":00 +0800\r\n";
    if (!subject.isNull())
        h += "Subject: " + subject + "\r\n";
    if (!messageId.isEmpty())
        h += "Message-ID: " + messageId + "\r\n";
    return h;
}

struct Entry {
    QByteArray raw;
    QByteArray subject; // as the receiver should see it (GBK), empty when none
    bool card = true;
};

inline QList<Entry> messages()
{
    QList<Entry> box;
    // "张三的名片" as UTF-8 B words in a multipart/alternative message, card part in QP.
    box.append({header("=?UTF-8?B?5byg5LiJ55qE5ZCN54mH?=", "<1@velmora.test>", 1) +
                    "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n"
                    "--b1\r\nContent-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: "
                    "quoted-printable\r\n\r\n" +
                    quotedPrintable(cardBody("张三")) +
                    "--b1\r\nContent-Type: text/html\r\n\r\n<p>card</p>\r\n--b1--\r\n",
                gbk("张三的名片")});
    // "李四" as GB2312 B words, the way our own sender writes them.
    box.append(
        {header("=?GB2312?B?wO7LxA==?=", "<2@velmora.test>", 2) + "Content-Type: TEXT/PLAIN\r\n\r\n" + cardBody("李四"),
         gbk("李四")});
    box.append({header("a/b\\c:d", QByteArray(), 3) + "\r\n" + cardBody("王五"), "a/b\\c:d"});
    box.append({header("..", "<4@velmora.test>", 4) + "\r\n" + cardBody("赵六"), ".."});
    for (int i = 0; i < 12; ++i)
        box.append({header(QByteArray(), "<blank" + QByteArray::number(i) + "@velmora.test>", 5 + i) + "\r\n" +
                        cardBody("无名"),
                    QByteArray()});
    box.append({header("hello", "<plain@velmora.test>", 9) + "\r\nJust a note.\r\n", "hello", false});
    return box;
}

} // namespace CardMailbox
