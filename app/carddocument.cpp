#include "app/carddocument.h"

#include "cardfile/cardform.h"
#include "cardfile/linefile.h"
#include "cardfile/paths.h"
#include "cardrecord/error.h"
#include "cardrecord/savefile.h"
#include "cardrecord/vcardexchange.h"

#include <QDateTime>

#include <QFile>
#include <QFileInfo>

QString CardDocument::defaultCardPath()
{
    // An installed program keeps it in the user's data folder, with the other files it writes.
    return WritableDirectory() + QStringLiteral("NewOrbine.obn");
}

void CardDocument::clear()
{
    currentFileName = defaultCardPath();
    card.Clear();
}

namespace {

bool isVCardFile(const QString& path)
{
    return path.endsWith(QStringLiteral(".vcf"), Qt::CaseInsensitive);
}

} // namespace

void CardDocument::open(const QString& path)
{
    if (isVCardFile(path)) {
        // A standard vCard is imported: its first card, through the working file like any card.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw VelmoraError::cannotOpen(QFileInfo(path).absoluteFilePath(), file.errorString());
        const TmsVCard imported = VCard::Read(file.readAll()).first();
        QByteArrayList text;
        imported.SaveToStrings(text);
        WriteLinesToFile(tempCardPath, text);
        card.LoadFromFile(tempCardPath);
        currentFileName = path;
        return;
    }
    // A file without lines holds an empty card; converting it would leave the working file with
    // the card it held before, and that card would be shown under this file's name.
    if (ReadLinesFromFile(path).isEmpty())
        WriteLinesToFile(tempCardPath, {});
    else
        CardFileToCardText(path, tempCardPath);
    card.LoadFromFile(tempCardPath);
    // Only a card that was read belongs to the file: after a failure the editor still shows the
    // previous card, and a later Save must not write it over the file that failed.
    currentFileName = path;
}

void CardDocument::save()
{
    // A ".vcf" name exports the card as a standard vCard; anything else is a card file.
    if (isVCardFile(currentFileName)) {
        VCard::WriteOptions options;
        options.revision = QDateTime::currentDateTimeUtc();
        WriteFileWhole(currentFileName, VCard::Write(card, options));
    } else {
        SaveCardFile(card, currentFileName);
    }
    modified = false;
}

void CardDocument::saveAs(const QString& path)
{
    currentFileName = path;
    save();
}

void CardDocument::showReceived(const QByteArrayList& cardText, const QString& storedName)
{
    WriteLinesToFile(tempCardPath, cardText);
    currentFileName = tempCardPath;
    shownCardName = storedName;
    card.LoadFromFile(tempCardPath);
}

void CardDocument::showCurrentFileAgain()
{
    const QByteArrayList lines = ReadLinesFromFile(currentFileName);
    if (!lines.isEmpty())
        WriteLinesToFile(tempCardPath, DecodeCardLines(lines));
    card.LoadFromFile(tempCardPath);
}

QByteArrayList CardDocument::cardFileForSending() const
{
    SaveCardFile(card, tempCardPath);
    return ReadLinesFromFile(tempCardPath);
}
