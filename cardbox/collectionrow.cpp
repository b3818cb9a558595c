/*
 * Makes the row the collection keeps of a card: the shown texts, the sort keys and the folded
 * search text, each packed into a single string or byte array. RowOfFile() reads and parses the
 * file and passes the card to RowOfCard(); when that fails it makes a row that carries the reason
 * and sorts by the file name. FieldsOfFile() reads in the same way but returns every registry
 * field, and throws on failure. Groups are set after the other fields, since setFields() empties
 * them.
 */
#include "cardbox/collectionrow.h"

#include "cardbox/pinyin.h"
#include "cardfile/cardform.h"
#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "cardrecord/textlines.h"
#include "cardrecord/vcard.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <unicode/coll.h>
#include <unicode/unistr.h>

namespace {

QString text(const QByteArray& gbk)
{
    return Gbk::toUnicode(gbk).trimmed();
}

// A field as the list shows it: on one line, without control characters.
QString shown(const QByteArray& gbk)
{
    QString value = text(gbk);
    // Takes out the field and group separators along with line breaks, so a value from here can be
    // packed by setFields() without shifting the parts behind it.
    for (QChar& c : value)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = u' ';
    return value;
}

// Ends every part, the last one too, rather than standing between parts; field() relies on that.
constexpr QChar FieldEnd = u'\x1f';

// ICU's collation for Chinese (pinyin order), one per thread as ICU wants it.
QByteArray collationKey(const QString& value)
{
    // Made once for each thread. When ICU cannot make one the pointer stays null, and every
    // collation key of that thread is empty.
    thread_local std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(icu::Locale("zh"), status));
        return U_FAILURE(status) ? nullptr : std::move(made);
    }();
    if (!collator || value.isEmpty())
        return {};
    const icu::UnicodeString source(reinterpret_cast<const UChar*>(value.utf16()), int32_t(value.size()));
    QByteArray key(64, Qt::Uninitialized);
    // ICU returns the length the whole key needs, its ending zero included, even when the buffer
    // is too small. A key of 90 bytes does not fit in the first 64, so it is asked for again with
    // room for 90.
    int32_t length = collator->getSortKey(source, reinterpret_cast<uint8_t*>(key.data()), int32_t(key.size()));
    if (length > key.size()) {
        key.resize(length);
        length = collator->getSortKey(source, reinterpret_cast<uint8_t*>(key.data()), int32_t(key.size()));
    }
    key.truncate(qMax(0, length - 1)); // without ICU's terminating zero
    return key;
}

// The reading first, so that 单田芳 sorts under S; a zero byte ends it (below every letter) and
// the collation key breaks ties between different characters of one reading.
QByteArray sortKey(const QString& reading, const QString& value)
{
    // Of the readings li and lin, li comes first whatever the characters are, because its zero
    // byte is compared with the n.
    return reading.toLatin1() + '\0' + collationKey(value);
}

void appendField(QString& haystack, const QString& value)
{
    if (value.isEmpty())
        return;
    // Folding removes line breaks from the value, so a newline in the search text only marks the
    // end of an entry.
    haystack += FoldForSearch(value);
    haystack += u'\n';
}

void appendReading(QString& haystack, const QString& reading)
{
    if (reading.isEmpty())
        return;
    // A reading such as "zhang san" is also entered as "zhangsan", so that it is found when typed
    // without the space.
    QString closed = reading;
    closed.remove(u' ');
    haystack += reading + u'\n' + closed + u'\n' + Pinyin::Initials(reading) + u'\n';
}

// The whole file; the errno of the failure, or 0.
int readFile(const QString& path, QByteArray& bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // Saved first, because close() may set errno itself.
        const int error = errno;
        ::close(fd);
        return error;
    }
    // Opening a folder for reading succeeds, so it has to be turned away here.
    if (S_ISDIR(info.st_mode)) {
        ::close(fd);
        return EISDIR;
    }
    bytes.resize(qsizetype(info.st_size));
    qsizetype done = 0;
    while (true) {
        // A full buffer needs room before the next read, since a read of 0 bytes returns 0 and
        // would look like the end. A file of 300 bytes fills the buffer, which grows to 4396; the
        // next read finds the end, and the result is cut back to 300.
        if (done == bytes.size())
            bytes.resize(done + 4096); // the file grew meanwhile
        const ssize_t got = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        if (got == 0)
            break;
        done += got;
    }
    bytes.truncate(done);
    ::close(fd);
    return 0;
}

// A card file read whole; why not, in the words a row's tool tip shows.
TmsVCard CardOfFileAt(const QString& path)
{
    QByteArray bytes;
    if (const int error = readFile(path, bytes))
        throw VelmoraError(QStringLiteral("无法打开：") + SystemErrorText(error));
    try {
        return CardOfCardFile(SplitLines(bytes));
    } catch (const VelmoraError& e) {
        throw VelmoraError(QStringLiteral("不是可以读取的名片文件（%1）").arg(e.text()));
    }
}

} // namespace

// Skips one separator for each part before the wanted one. In "A", end, "B", end, part 1 begins at
// 2 and ends at 3, which gives "B". The view points into fields and is good only until they
// change; a part that is not there gives an empty view.
QStringView CollectionRow::field(Field which) const
{
    qsizetype begin = 0;
    for (int f = 0; f < which; ++f) {
        const qsizetype end = fields.indexOf(FieldEnd, begin);
        if (end < 0)
            return {};
        begin = end + 1;
    }
    const qsizetype end = fields.indexOf(FieldEnd, begin);
    return end < 0 ? QStringView() : QStringView(fields).mid(begin, end - begin);
}

void CollectionRow::setFields(const QString& name, const QString& company, const QString& title, const QString& mobile,
                              const QString& email, const QString& error)
{
    fields = name + FieldEnd + company + FieldEnd + title + FieldEnd + mobile + FieldEnd + email + FieldEnd + error +
             FieldEnd + FieldEnd; // no groups yet
}

QStringList CollectionRow::groups() const
{
    const QStringView text = field(Groups);
    // Splitting an empty text would give one empty group instead of none.
    return text.isEmpty() ? QStringList() : text.toString().split(QChar(0x1e));
}

void CollectionRow::setGroups(const QStringList& groups)
{
    QString head;
    // The other parts are copied before fields is replaced, because field() returns views into it.
    for (int f = 0; f < Groups; ++f)
        head += field(Field(f)) + FieldEnd;
    QStringList clean;
    for (QString group : groups) {
        // Control characters include both separators, so a group's name cannot break up the list
        // or the row.
        group.removeIf([](QChar c) { return c.unicode() < 0x20; });
        if (!group.trimmed().isEmpty())
            clean << group.trimmed();
    }
    fields = head + clean.join(QChar(0x1e)) + FieldEnd;
}

QByteArrayView CollectionRow::nameKey() const
{
    quint32 length = 0;
    if (keys.size() < qsizetype(sizeof length))
        return {};
    std::memcpy(&length, keys.constData(), sizeof length);
    // The stored length is limited to the bytes that are there, so keys cut short give a shorter
    // key and no read past the end.
    return QByteArrayView(keys).sliced(sizeof length, qMin<qsizetype>(length, keys.size() - qsizetype(sizeof length)));
}

QByteArrayView CollectionRow::companyKey() const
{
    const QByteArrayView name = nameKey();
    const qsizetype begin = qsizetype(sizeof(quint32)) + name.size();
    return begin <= keys.size() ? QByteArrayView(keys).sliced(begin) : QByteArrayView();
}

void CollectionRow::setKeys(const QByteArray& nameKey, const QByteArray& companyKey)
{
    // The length goes in front, in the machine's byte order, because the keys hold zero bytes and
    // no separator would do. Keys of 10 and 6 bytes make 20: the name's from 4, the company's from
    // 14.
    const quint32 length = quint32(nameKey.size());
    keys = QByteArray(reinterpret_cast<const char*>(&length), sizeof length) + nameKey + companyKey;
}

QString FoldForSearch(const QString& value)
{
    // Compatibility forms become plain ones before the case is folded, so full-width "ＡＢＣ" becomes
    // "abc". A text to be found in a row's search text has to be folded the same way.
    QString folded = value.normalized(QString::NormalizationForm_KC).toCaseFolded();
    folded.removeIf([](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
    return folded;
}

CollectionRow RowOfCard(const TmsVCard& source, const QString& file)
{
    TmsVCard card = source; // the registry's accessors take the card as it is edited
    const TmsNameRec& names = card.Identification.Name;
    CollectionRow row;
    row.file = file;
    QString name = shown(card.Identification.FormattedName);
    const QString family = text(names.FamilyName);
    // Without a formatted name the family and given names are joined, with no space between them.
    if (name.isEmpty())
        name = shown(card.Identification.Name.FamilyName + card.Identification.Name.GivenName);
    const QString company = shown(card.BusinessInfo.Company.Name);
    QString email = shown(card.TelecomInfo.Email1.Address);
    if (email.isEmpty())
        email = shown(card.TelecomInfo.Email2.Address);
    row.setFields(name, company, shown(card.BusinessInfo.Title), shown(card.TelecomInfo.Phone1.Number), email, {});

    const QString nameReading = Pinyin::OfName(name, family);
    const QString companyReading = Pinyin::OfText(company);
    row.setKeys(sortKey(nameReading, name), sortKey(companyReading, company));

    // Every text field of the card but the web addresses: names, company, title, phones, e-mail,
    // addresses, notes.
    QString haystack;
    // Added on its own because a name joined from its two parts may be in no single field.
    appendField(haystack, name);
    for (const CardFieldSpec& field : CardFieldRegistry()) {
        if (field.web)
            continue;
        if (field.text)
            appendField(haystack, text(*field.text(card)));
        else if (field.lines)
            for (const QByteArray& line : *field.lines(card))
                appendField(haystack, text(line));
    }
    appendReading(haystack, nameReading);
    appendReading(haystack, companyReading);
    row.searchText = haystack.toUtf8();
    return row;
}

QStringList FieldsOfFile(const QString& path)
{
    // A file that cannot be read throws; the values have one entry for each registry field, empty
    // ones too, so that a field's place finds its value.
    TmsVCard card = CardOfFileAt(path);
    QStringList values;
    values.reserve(qsizetype(CardFieldRegistry().size()));
    for (const CardFieldSpec& field : CardFieldRegistry()) {
        QString value;
        if (field.text)
            value = shown(*field.text(card));
        else if (field.lines)
            for (const QByteArray& line : *field.lines(card))
                if (const QString part = shown(line); !part.isEmpty())
                    value += (value.isEmpty() ? QString() : QStringLiteral(" ")) + part;
        // The placeholder counts as no address, so such a card sorts and shows as one without the
        // field.
        if (field.web && value == QLatin1String(WebPlaceholder))
            value.clear();
        values << value;
    }
    return values;
}

QByteArray FieldSortKey(const QString& value)
{
    return collationKey(value);
}

CollectionRow RowOfFile(const QString& cardDir, const QString& file, qint64 size, qint64 mtimeNs)
{
    CollectionRow row;
    try {
        // The folder is joined as it is and has to end with a separator.
        TmsVCard card = CardOfFileAt(cardDir + file);
        // A file can be parsed without an error and still give an empty card; it is then listed as
        // unreadable.
        if (card == TmsVCard())
            throw VelmoraError(QStringLiteral("文件中没有名片（空文件，或不是名片文件）"));
        row = RowOfCard(card, file);
    } catch (const VelmoraError& e) {
        row = CollectionRow();
        row.file = file;
        QString why = e.text();
        // The reason may quote anything, and a separator in it would end the error part too early.
        why.replace(u'\x1f', u' ');
        row.setFields({}, {}, {}, {}, {}, why);
        row.setKeys(sortKey(Pinyin::OfText(file), file), {});
        row.searchText = (FoldForSearch(file) + u'\n').toUtf8();
    }
    // Set for an unreadable file too, so that it can be recognised as unchanged. Both values are
    // the caller's and are not measured here.
    row.size = size;
    row.mtimeNs = mtimeNs;
    return row;
}
