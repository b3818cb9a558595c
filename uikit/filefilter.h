#pragma once

#include <QString>

// File dialogs are described in the "Caption|patterns|Caption|patterns" form, with patterns
// separated by ';'. Qt wants "Caption (patterns);;Caption (patterns)" with blanks between patterns.
QString qtFileFilter(const QString& captionPatterns);

// The extension of a Qt name filter's first pattern: "电子名片 vCard (*.vcf)" gives "vcf"; empty
// when the pattern has none ("*").
QString suffixOfQtFilter(const QString& nameFilter);

// A name the user typed without a suffix gets the default extension; other names stay as they are.
QString withDefaultSuffix(const QString& path, const QString& defaultExtension);

// A single CR (or CR LF) in a message text breaks the line.
QString messageText(const QString& text);
