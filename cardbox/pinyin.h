#pragma once

#include <QString>

// Chinese text as pinyin, for the collection's search and its order by name and company (ICU's
// transliterators: "Han-Latin/Names" reads a family name as a family name, 单 shan, 曾 zeng;
// "Han-Latin" the rest; "Latin-ASCII" drops the tones). A reading is lower-case ASCII letters and
// digits, one blank between syllables and words: "zhang wei", "ibm zhong guo".
namespace Pinyin {

// The reading of a name. The family name, when the card holds one and the name starts with it,
// is read as a family name and the rest as usual; without one the name's first character is
// taken for the family name. Han characters are read one by one, other text run by run.
QString OfName(const QString& name, const QString& familyName = {});

// The usual reading of any other text (a company).
QString OfText(const QString& text);

// Loads ICU's transliteration rules on a worker thread, once: the first reading on the window
// thread (a receive or a sync storing its first card) then takes microseconds instead of the tens of
// milliseconds that compiling the rules costs.
void Prepare();

// The first letter of every syllable of a reading: "zhang wei" gives "zw".
QString Initials(const QString& reading);

} // namespace Pinyin
