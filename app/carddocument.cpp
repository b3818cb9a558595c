#include "app/carddocument.h"

#include "cardbox/cardlist.h"
#include "cardbox/cardstore.h"
#include "cardfile/cardform.h"
#include "cardfile/linefile.h"
#include "cardfile/paths.h"
#include "cardrecord/error.h"
#include "cardrecord/savefile.h"
#include "cardrecord/textlines.h"
#include "cardrecord/vcardexchange.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

bool isVCardFile(const QString& path)
{
    return path.endsWith(QStringLiteral(".vcf"), Qt::CaseInsensitive);
}

TmsVCard cardOfText(const QByteArrayList& cardText)
{
    QByteArray text = JoinLines(cardText);
    QBuffer buffer(&text);
    buffer.open(QIODevice::ReadOnly);
    TmsVCard card;
    card.LoadFromStream(buffer);
    return card;
}

} // namespace

CardDocument::CardDocument() : m_fileName(defaultCardPath())
{
    // The working file lies in a folder of this run's own (mode 0700) inside the temporary
    // directory: a fixed name directly in a shared /tmp could be prepared by another user.
    // A folder that cannot be made is said when the window creates the working file.
    try {
        const QString pattern = GetTempDirectory() + QStringLiteral("velmora-XXXXXX");
        m_workDir = std::make_unique<QTemporaryDir>(pattern);
        if (m_workDir->isValid())
            m_workingFile = m_workDir->filePath(QStringLiteral("temp.obn"));
        else
            m_workDirProblem = VelmoraError::cannotCreate(pattern, m_workDir->errorString()).text();
    } catch (const VelmoraError& e) {
        m_workDirProblem = e.text();
    }
}

CardDocument::~CardDocument() = default;

QString CardDocument::defaultCardPath()
{
    // An installed program keeps it in the user's data folder, with the other files it writes.
    return WritableDirectory() + QStringLiteral("NewOrbine.obn");
}

void CardDocument::createWorkingFile()
{
    if (m_workingFile.isEmpty())
        throw VelmoraError(m_workDirProblem);
    CreateEmptyFile(m_workingFile);
}

void CardDocument::clear()
{
    m_fileName = defaultCardPath();
    m_card.Clear();
    m_source.clear();
}

void CardDocument::open(const QString& path)
{
    if (isVCardFile(path)) {
        // A standard vCard is imported: its first card.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw VelmoraError::cannotOpen(QFileInfo(path).absoluteFilePath(), file.errorString());
        VCard::Contact contact = VCard::ReadContacts(file.readAll()).first();
        m_card = std::move(contact.card);
        m_source = std::move(contact.source);
    } else {
        m_card = ReadCardFile(path);
        m_source.clear();
    }
    // Only a card that was read belongs to the file: after a failure the editor still shows the
    // previous card, and a later Save must not write it over the file that failed.
    m_fileName = path;
}

QByteArray CardDocument::source() const
{
    return m_source.isEmpty() ? CardStore::KeptVCardOf(m_fileName) : m_source;
}

void CardDocument::save()
{
    // A ".vcf" name exports the card as a standard vCard; anything else is a card file.
    if (isVCardFile(m_fileName)) {
        VCard::WriteOptions options;
        options.revision = QDateTime::currentDateTimeUtc();
        // What the opened vCard held beyond the card's fields goes out again with it.
        options.source = m_source;
        if (!m_source.isEmpty())
            options.version = VCard::VersionOf(m_source);
        WriteFileWhole(m_fileName, VCard::Write(m_card, options));
    } else {
        // A card of 名片夹 changes only through the collection's store.
        CardStore::SaveCard(m_card, m_fileName, CardOrigin::Of(CardOrigin::Kind::Edit));
    }
    m_modified = false;
}

void CardDocument::saveAs(const QString& path)
{
    const QString previous = std::exchange(m_fileName, path);
    try {
        save();
    } catch (...) {
        m_fileName = previous;
        throw;
    }
}

void CardDocument::showReceived(const QByteArrayList& cardText, const QString& storedName)
{
    m_card = cardOfText(cardText);
    m_shownText = cardText;
    m_fileName = m_workingFile;
    m_shownCardName = storedName;
}

void CardDocument::showCurrentFileAgain()
{
    if (showsReceivedCard())
        m_card = cardOfText(m_shownText);
    else
        m_card = ReadCardFile(m_fileName);
}

QByteArrayList CardDocument::cardFileForSending() const
{
    SaveCardFile(m_card, m_workingFile);
    return ReadLinesFromFile(m_workingFile);
}
