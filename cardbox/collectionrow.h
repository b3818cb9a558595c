#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

class TmsVCard;

// What a receive knows of a stored card and the file cannot tell: who sent it, when it arrived,
// the message it came in, and whether it replaced an older card of the same person.
struct ReceiveFacts {
    QString from;
    QDateTime received;
    QString messageId;
    bool updated = false;

    bool isEmpty() const { return from.isEmpty() && !received.isValid() && messageId.isEmpty() && !updated; }
};

// One card file of the collection as the list shows it and the search and the sorting need it.
// Every text is the card's own (its GBK turned into text here, at the edge). A hundred thousand
// rows are held at once, so the shown fields share one string and the two sort keys one array.
struct CollectionRow {
    enum Field {
        Name,    // the formatted name, else family and given name
        Company, // the company's name
        Title,
        Mobile,
        Email,  // the personal address, else the company's
        Error,  // why the file cannot be read; empty when it can. Such a row shows the file's name.
        Groups, // the card's groups (vCard CATEGORIES, kept beside it), separated by U+001E
        FieldCount
    };

    QString file; // the file name in card/
    qint64 size = 0;
    qint64 mtimeNs = 0; // the file's time, nanoseconds since the epoch

    // The fields in the order above, each ended by a unit separator (U+001F, which a field never
    // holds: control characters are dropped).
    QString fields;
    // Byte-comparable keys: the name's reading with the family name read as one, then ICU's zh
    // collation for ties (namesakes compare equal); the same for the company. Stored as the name
    // key's length (4 bytes, host order), the name key, the company key.
    QByteArray keys;

    ReceiveFacts facts;

    // The folded text a search looks in (UTF-8): every field the list shows, the readings of name
    // and company with and without blanks and their initials, separated by line breaks. Moved into
    // the collection's search text once the row is in place.
    QByteArray searchText;

    QStringView field(Field which) const;
    QString name() const { return field(Name).toString(); }
    QString company() const { return field(Company).toString(); }
    QString title() const { return field(Title).toString(); }
    QString mobile() const { return field(Mobile).toString(); }
    QString email() const { return field(Email).toString(); }
    QString error() const { return field(Error).toString(); }
    bool readable() const { return field(Error).isEmpty(); }
    QStringList groups() const;
    void setGroups(const QStringList& groups);
    void setFields(const QString& name, const QString& company, const QString& title, const QString& mobile,
                   const QString& email, const QString& error);

    QByteArrayView nameKey() const;
    QByteArrayView companyKey() const;
    void setKeys(const QByteArray& nameKey, const QByteArray& companyKey);
};

// The row of a card (what the file holds; size, time and facts are left to the caller).
CollectionRow RowOfCard(const TmsVCard& card, const QString& file);

// The row of the card file name in cardDir (with trailing separator): read, or when it cannot be
// read its file name and why. The size and time are the file's as the caller saw them.
CollectionRow RowOfFile(const QString& cardDir, const QString& file, qint64 size, qint64 mtimeNs);

// Every field of the card file at path, in the order of CardFieldRegistry(), as the list shows a
// field: on one line (a note's lines joined by blanks), the untouched web placeholder as nothing.
// Throws VelmoraError (in words for the user) when the file cannot be read.
QStringList FieldsOfFile(const QString& path);
// The key the list sorts a field's value by: ICU's Chinese collation (hanzi by pinyin). Without a
// reading of its own, unlike a name's: a hundred thousand of them are held while the list is sorted.
QByteArray FieldSortKey(const QString& value);

// Text as a search compares it: compatibility forms unfolded (full-width letters and digits become
// ASCII), case folded, control characters dropped. Both the rows and the typed text go through it.
QString FoldForSearch(const QString& text);
