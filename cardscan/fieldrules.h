#pragma once

#include "cardscan/ocrengine.h"

#include <QList>
#include <QString>
#include <array>
#include <utility>

class TmsVCard;

// The fields a card scan fills, each once.
enum class ScanField { Name, Title, Company, Mobile, Telephone, Fax, Email, Address, Web };
inline constexpr int ScanFieldCount = int(ScanField::Web) + 1;

// What a scan found for a field: the text as the card shows it, and how sure the scan is of it
// (0 to 100: the recogniser's confidence in its weakest character, less where a repair changed it).
struct FoundField {
    QString value;
    float confidence = 0;
    bool found() const { return !value.isEmpty(); }
};
using FoundFields = std::array<FoundField, ScanFieldCount>;

namespace FieldRules {

// Below this a field is shown as doubtful.
inline constexpr float DoubtfulBelow = 80;

// A short English key ("name", "mobile") and the Chinese label the editor shows.
const char* Key(ScanField field);
QString Label(ScanField field);
// The card-field registry's key of the record member that holds it.
const char* RecordKey(ScanField field);

// The fields of the lines of a card. nameLine is the line the name was read from on its own (its
// words only), or empty; lines are all the lines of the card, the name's among them.
FoundFields Fields(const QList<OcrLine>& lines, const OcrLine& nameLine);
// Which of the lines holds the name: the tallest line of two to four Chinese characters that is
// neither a company nor a title; -1 when none is.
int NameLineIndex(const QList<OcrLine>& lines);
// Whether the tall words of a line can be a name: two to four Chinese characters, no digits, no
// company and no title.
bool CouldBeName(const OcrLine& tall);
// A line's words in two: the tall ones (as tall as its tallest Chinese word, near enough) and the
// rest, so that a title set small beside the name stays apart from it.
std::pair<OcrLine, OcrLine> TallWords(const OcrLine& line);

// Field repairs, each by the field's form; an empty result when the text has no such form.
QString RepairPhone(const QString& text);
QString RepairEmail(const QString& text, const QString& webSite = {});
QString RepairWeb(const QString& text);
QString CleanChinese(const QString& text); // spaces between Chinese characters taken out
// A Chinese name split into family and given name, compound family names (欧阳, 司马) whole.
std::pair<QString, QString> SplitName(const QString& name);

// The found fields put into a card (GBK), with the editor's kinds of the phone and address slots.
void FillCard(const FoundFields& fields, TmsVCard& card);

} // namespace FieldRules
