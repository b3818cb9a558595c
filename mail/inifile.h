#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <optional>

// A profile (INI) file kept as its own bytes. Reading follows the usual profile rules: "[name]"
// opens a section, "key=value" lines hold values, names compare without regard to ASCII case and
// blanks around keys and values are dropped. Writing changes only the line of the key it sets (or
// adds the key at the end of its section, or the section at the end of the file), so unknown
// sections, keys, comments and GBK bytes come back out exactly as they went in.
class IniFile {
public:
    IniFile() = default;

    // The file's lines; a missing file gives an empty profile. Throws "Cannot open file ..." when
    // the file exists but cannot be read.
    static IniFile load(const QString& path);
    static IniFile fromBytes(const QByteArray& bytes);

    // The value of the first such key of the first such section, or nothing when it is missing.
    std::optional<QByteArray> value(const QByteArray& section, const QByteArray& key) const;
    // CR and LF in the value are dropped: a value must stay on its own line.
    void setValue(const QByteArray& section, const QByteArray& key, const QByteArray& value);

    // Every line followed by CR LF.
    QByteArray toBytes() const;
    // Replaces the file whole or not at all; throws "Unable to write to %s. %s" (the
    // path and the system's reason).
    void save(const QString& path) const;

private:
    // Index of the section's header line, or -1.
    qsizetype findSection(const QByteArray& section) const;
    // Index of the key's line inside the section that starts at `header`, or -1.
    qsizetype findKey(qsizetype header, const QByteArray& key) const;
    // Index one past the section's last line.
    qsizetype sectionEnd(qsizetype header) const;

    QByteArrayList m_lines;
};
