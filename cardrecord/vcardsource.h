#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// The lexical side of vCards: logical lines, properties with their group, parameters and value as
// they came, and a value decoded into text. The card mapping (vcardexchange.cpp) sits on top; a
// property kept for writing back is its logical line, byte for byte.
namespace VCard::Source {

struct Property {
    int line = 0;
    QByteArray raw;                              // the logical line as it came
    QByteArray group;                            // "item1" of "item1.TEL", as written
    QByteArray name;                             // upper case, without group
    QByteArrayList rawParams;                    // the parameters as written, each without its ";"
    QList<QPair<QByteArray, QByteArray>> params; // upper-case names; TYPE split into single words
    qsizetype valueAt = 0;                       // where the value starts in raw

    // The raw bytes after the colon.
    QByteArray value() const { return raw.mid(valueAt); }
    bool has(const QByteArray& key, const QByteArray& value) const;
    QByteArray param(const QByteArray& key) const;
    bool type(const char* word) const { return has("TYPE", word); }
    // The value's characters are GB bytes (CHARSET=GB2312, GBK, GB18030...).
    bool gbCharset() const;
};

[[noreturn]] void Fail(int line, const QString& what);

// Every vCard of the bytes, each as its properties from BEGIN to END (both included). Fails with the
// line ("vCard 第 N 行…") for what is not a vCard, or when there is none.
QList<QList<Property>> SplitContacts(const QByteArray& bytes);

// The value as text: quoted-printable and charset undone, escapes kept.
QString ValueText(const Property& p);
// RFC 6350 §3.4: "\n", "\N", "\,", "\;", "\\".
QString Unescaped(const QString& value);
// The components of a structured value (N, ADR, ORG), split at semicolons that are not escaped.
QStringList Components(const QString& value);
// Control characters have no place in a vCard value (a line break is escaped).
QString WithoutControls(QString value);

} // namespace VCard::Source
