/*
 * Converts between a line's words and its whole text, and shifts their boxes together.
 */
#include "cardscan/ocrengine.h"

#include <algorithm>

namespace {

bool IsHan(QChar c)
{
    const char16_t u = c.unicode();
    // Chinese punctuation such as U+FF0C lies outside both ranges, so setWords puts a blank beside
    // it.
    return (u >= 0x4e00 && u <= 0x9fff) || (u >= 0x3400 && u <= 0x4dbf);
}

} // namespace

QList<OcrWord> OcrLine::parts() const
{
    if (!words.isEmpty() || text.isEmpty())
        return words;
    return {OcrWord{text, box, confidence}};
}

void OcrLine::setWords(const QList<OcrWord>& parts)
{
    words = parts;
    text.clear();
    // Starts at the top of the scale so that the minimum below can only lower it: words of 0.9 and
    // 0.6 give 0.6.
    confidence = parts.isEmpty() ? 0 : 1;
    for (const OcrWord& w : parts) {
        // Chinese has no blanks between words: a recogniser of whole lines puts none there either.
        if (!text.isEmpty() && !w.text.isEmpty() && !(IsHan(text.back()) && IsHan(w.text.front())))
            text += u' ';
        text += w.text;
        confidence = std::min(confidence, w.confidence);
    }
}

void OcrLine::translate(const QPoint& offset)
{
    for (OcrWord& w : words)
        w.box.translate(offset);
    box.translate(offset);
}
