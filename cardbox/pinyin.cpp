#include "cardbox/pinyin.h"

#include <QHash>
#include <QThreadPool>

#include <memory>
#include <mutex>
#include <unicode/translit.h>
#include <unicode/unistr.h>

namespace Pinyin {
namespace {

// One ICU transliterator with the readings it gave: a collection repeats companies and family
// names, and a transliteration costs tens of microseconds. ICU's transliterators are not safe to
// share between threads, so each thread has its own.
class Reader {
public:
    explicit Reader(const char* id)
    {
        UErrorCode status = U_ZERO_ERROR;
        m_transliterator.reset(
            icu::Transliterator::createInstance(icu::UnicodeString::fromUTF8(id), UTRANS_FORWARD, status));
        if (U_FAILURE(status))
            m_transliterator.reset();
    }

    QString read(const QString& text)
    {
        if (const auto it = m_cache.constFind(text); it != m_cache.constEnd())
            return *it;
        QString latin = text;
        if (m_transliterator && !isAscii(text)) {
            icu::UnicodeString buffer(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
            m_transliterator->transliterate(buffer);
            latin = QString(reinterpret_cast<const QChar*>(buffer.getBuffer()), buffer.length());
        }
        const QString reading = normalised(latin);
        if (m_cache.size() > 100000) // names seldom repeat: a bound, not a working set
            m_cache.clear();
        m_cache.insert(text, reading);
        return reading;
    }

private:
    static bool isAscii(const QString& text)
    {
        for (const QChar c : text)
            if (c.unicode() >= 0x80)
                return false;
        return true;
    }

    // Lower-case letters and digits; anything else (blanks, punctuation, what ICU left as it was)
    // separates words by one blank.
    static QString normalised(const QString& latin)
    {
        QString out;
        out.reserve(latin.size());
        bool gap = false;
        for (const QChar c : latin) {
            const char16_t u = c.unicode();
            if ((u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9')) {
                if (gap && !out.isEmpty())
                    out += u' ';
                out += c;
                gap = false;
            } else if (u >= u'A' && u <= u'Z') {
                if (gap && !out.isEmpty())
                    out += u' ';
                out += QChar(u + (u'a' - u'A'));
                gap = false;
            } else {
                gap = true;
            }
        }
        return out;
    }

    std::unique_ptr<icu::Transliterator> m_transliterator;
    QHash<QString, QString> m_cache;
};

Reader& surnameReader()
{
    thread_local Reader reader("Han-Latin/Names; Latin-ASCII");
    return reader;
}

Reader& usualReader()
{
    thread_local Reader reader("Han-Latin; Latin-ASCII");
    return reader;
}

QString joined(const QString& first, const QString& second)
{
    if (first.isEmpty())
        return second;
    if (second.isEmpty())
        return first;
    return first + u' ' + second;
}

} // namespace

QString OfName(const QString& name, const QString& familyName)
{
    // A name is read a character at a time (a name has no words for Han-Latin's word rules to
    // find, and the few thousand characters of names are soon all known); the characters of the
    // family name, or without one the first character, in their surname reading.
    const QString whole = name.trimmed();
    const QString family = familyName.trimmed();
    const qsizetype familyLength = !family.isEmpty() && whole.startsWith(family) ? family.size() : 1;
    QString reading;
    QString other; // a run of characters that are not Han, read as one
    const auto takeOther = [&] {
        if (!other.isEmpty())
            reading = joined(reading, usualReader().read(other));
        other.clear();
    };
    for (qsizetype i = 0; i < whole.size();) {
        const char32_t code = whole.at(i).isHighSurrogate() && i + 1 < whole.size()
                                  ? QChar::surrogateToUcs4(whole.at(i), whole.at(i + 1))
                                  : whole.at(i).unicode();
        const qsizetype length = code > 0xffff ? 2 : 1;
        const QString character = whole.mid(i, length);
        if (QChar::script(code) == QChar::Script_Han) {
            takeOther();
            reading = joined(reading, (i < familyLength ? surnameReader() : usualReader()).read(character));
        } else {
            other += character;
        }
        i += length;
    }
    takeOther();
    return reading;
}

QString OfText(const QString& text)
{
    return usualReader().read(text.trimmed());
}

void Prepare()
{
    static std::once_flag once;
    std::call_once(once, [] {
        QThreadPool::globalInstance()->start([] {
            OfName(QStringLiteral("张伟"), QStringLiteral("张"));
            OfText(QStringLiteral("公司"));
        });
    });
}

QString Initials(const QString& reading)
{
    QString initials;
    bool start = true;
    for (const QChar c : reading) {
        if (c == u' ') {
            start = true;
        } else if (start) {
            initials += c;
            start = false;
        }
    }
    return initials;
}

} // namespace Pinyin
