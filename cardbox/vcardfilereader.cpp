/*
 * Cuts a vCard file into chunks that end where a card ends, parses each chunk by itself and passes
 * the contacts to a card store batch by batch. ImportVCardFile() first runs check(), which parses
 * the whole file and rewinds it, then calls next() until a batch comes back empty. Both passes
 * share the file position and the line count, which nextChunk() advances together.
 */
#include "cardbox/vcardfilereader.h"

#include "cardrecord/error.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>

namespace {

// A batch ends at the first END:VCARD after this many bytes.
constexpr qsizetype BatchBytes = 1 << 20;

bool endsVCard(const QByteArray& line)
{
    return line.trimmed().compare("END:VCARD", Qt::CaseInsensitive) == 0;
}

// The reader counts lines from the batch's start; the user wants the file's.
[[noreturn]] void rethrowWithFileLines(const VelmoraError& e, int firstLine)
{
    static const QRegularExpression number(QStringLiteral("^vCard 第 (\\d+) 行"));
    QString text = e.text();
    const QRegularExpressionMatch match = number.match(text);
    if (match.hasMatch())
        text.replace(match.capturedStart(1), match.capturedLength(1),
                     QString::number(match.captured(1).toInt() + firstLine - 1));
    throw VelmoraError(text);
}

} // namespace

VCardFileReader::VCardFileReader(const QString& path) : m_path(path), m_file(path)
{
    if (!m_file.open(QIODevice::ReadOnly))
        throw VelmoraError(
            QStringLiteral("无法打开“%1”：%2")
                .arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()), SystemErrorText(errno)));
}

QByteArray VCardFileReader::nextChunk(int& firstLine)
{
    firstLine = m_line + 1;
    QByteArray chunk;
    while (!m_file.atEnd()) {
        const QByteArray line = m_file.readLine();
        ++m_line;
        chunk += line;
        // Both conditions must hold: past BatchBytes the chunk still grows until a card ends, so
        // that no card is split between two parses. Without a further END:VCARD the rest of the
        // file is one chunk.
        if (chunk.size() >= BatchBytes && endsVCard(line))
            break;
    }
    return chunk;
}

void VCardFileReader::check()
{
    m_file.seek(0);
    m_line = 0;
    for (bool any = false;;) {
        int first = 0;
        const QByteArray chunk = nextChunk(first);
        // A blank chunk ends the loop only after one that gave contacts, so an empty file is still
        // handed to ReadContacts().
        if (any && chunk.trimmed().isEmpty())
            break;
        try {
            any = !VCard::ReadContacts(chunk).isEmpty();
        } catch (const VelmoraError& e) {
            rethrowWithFileLines(e, first);
        }
    }
    // Position and count go back together; next() would otherwise start at the end of the file or
    // report wrong lines.
    m_file.seek(0);
    m_line = 0;
}

std::vector<VCard::Contact> VCardFileReader::next()
{
    int first = 0;
    const QByteArray chunk = nextChunk(first);
    if (chunk.trimmed().isEmpty())
        return {};
    try {
        QList<VCard::Contact> contacts = VCard::ReadContacts(chunk);
        return std::vector<VCard::Contact>(std::make_move_iterator(contacts.begin()),
                                           std::make_move_iterator(contacts.end()));
    } catch (const VelmoraError& e) {
        rethrowWithFileLines(e, first);
    }
}

void ImportVCardFile(CardStore& store, const QString& path, const ImportBatch& batchDone)
{
    VCardFileReader reader(path);
    reader.check();
    CardOrigin origin;
    origin.kind = CardOrigin::Kind::Import;
    // Taken once, so that the cards of every batch carry the same import time.
    origin.at = QDateTime::currentDateTimeUtc();
    origin.file = QFileInfo(path).absoluteFilePath();
    for (std::vector<VCard::Contact> batch = reader.next(); !batch.empty(); batch = reader.next()) {
        std::vector<IncomingCard> cards;
        cards.reserve(batch.size());
        for (VCard::Contact& contact : batch)
            cards.push_back({std::move(contact.card), {}, std::move(contact.source), {}, origin, {}});
        std::vector<CardStore::Outcome> outcomes = store.addAll(cards);
        batchDone(std::move(outcomes), store.takeNoted());
    }
}
