#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// Where a card came from. A card keeps every origin it had, oldest first: received by mail,
// then changed on the address book, say.
struct CardOrigin {
    enum class Kind { Mail, Scan, Sync, Import, Edit };
    Kind kind = Kind::Import;
    QDateTime at; // when it came here
    // Mail: the sender, the message's date and Message-ID, and whether the card replaced an older
    // card of the same person.
    QString from;
    QDateTime sent;
    QString messageId;
    bool updated = false;
    // Import: the vCard file it was read from.
    QString file;
    // Sync: the address book and the card's place in it.
    QString book;
    QString href;
    // Scan: the picture's own file name (the picture itself is kept beside the card).
    QString picture;

    // An origin of this kind, now.
    static CardOrigin Of(Kind kind);
    // "mail", "scan", "sync", "import", "edit": the word in the kept file and in `velmora cards`.
    static QString KindWord(Kind kind);
    // The origin in words for the user: "邮件（张三 <zs@example.com>，2027-01-02 10:00）".
    QString describe() const;
    bool operator==(const CardOrigin& other) const;
};

// What the collection keeps of a card beside its file ("NAME.obn.contact"): the vCard it came in,
// whole (what the card has no field for goes out again from there), and where it came from. It is
// never only in the index: a lost index is made again from the card files and these.
struct KeptContact {
    QByteArray vcard; // the contact's own vCard as it came (one BEGIN:VCARD ... END:VCARD)
    QList<CardOrigin> origins;

    bool isEmpty() const { return vcard.isEmpty() && origins.isEmpty(); }
    // The mail origin that brought the card last, when a mail did.
    const CardOrigin* lastMail() const;

    // The kept file's bytes (JSON, UTF-8): {"format":1, "vcard": ..., "origins": [...]}. A vCard
    // that is no UTF-8 (a GB18030 2.1 card) is kept as "vcardBase64".
    QByteArray toBytes() const;
    // Fails with a VelmoraError saying what is wrong when the bytes are no kept file.
    static KeptContact FromBytes(const QByteArray& bytes);
};
