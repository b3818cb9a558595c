#pragma once

#include <QByteArray>
#include <QByteArrayList>

// Finds one property in the card text line list, joins it with its continuation lines, consumes
// those lines and splits the result into parameters and value components.
class TmsPropertyParser {
public:
    TmsPropertyParser() = default;
    virtual ~TmsPropertyParser() = default;
    TmsPropertyParser(const TmsPropertyParser&) = delete;
    TmsPropertyParser& operator=(const TmsPropertyParser&) = delete;

    QByteArrayList* Lines = nullptr; // not owned: the line list of the current reading
    QByteArrayList Params;           // the property name as written, then its parameters
    QByteArrayList Values;           // the components of the value
    QByteArray PropertyName;         // the property to fetch next
    QByteArray Buffer;               // the property text of the current fetch; grows as needed

    // ReadProperty followed by SplitProperty.
    void Execute();
    // Index of the first line of Lines holding PropertyName, or -1.
    qsizetype FindProperty() const;
    // Fills Buffer with the trimmed property line and its non-blank continuation lines joined by
    // one space, and deletes those lines from Lines.
    void ReadProperty();
    // Divides Buffer at its first ':' into Params and Values; both stay empty without a ':'.
    void SplitProperty();
    // Divides text at every ';' into list; k semicolons give k + 1 elements.
    static void SplitText(const QByteArray& text, QByteArrayList& list);
};
