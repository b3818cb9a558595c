/*
 * Keeps the editor's settings in memory and moves them to and from one JSON file. Paths passed to
 * the setters are brought to one spelling first, so plain string comparison can find duplicates
 * and forgotten files. Setters raise the dirty flag only on a real change, and the window code
 * reads that flag to decide whether to call the save.
 */
#include "app/formobnmemory.h"

#include "cardfile/paths.h"
#include "cardrecord/error.h"
#include "cardrecord/savefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// One spelling for one file, so that a file opened twice by different routes is listed once.
QString samePath(const QString& path)
{
    // Works on the text alone, so it also serves files that are gone: "/a/./b/../x.obn" becomes
    // "/a/x.obn". Symbolic links are not resolved.
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

} // namespace

QString EditorMemory::filePath()
{
    return WritableDirectory() + QStringLiteral("editor.json");
}

void EditorMemory::load()
{
    *this = EditorMemory();
    QFile file(filePath());
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly))
        throw VelmoraError(QStringLiteral("编辑器记住的设置“%1”无法读取（%2），这次用默认的设置。")
                               .arg(QDir::toNativeSeparators(filePath()), file.errorString()));
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(file.readAll(), &error);
    if (!json.isObject())
        throw VelmoraError(QStringLiteral("编辑器记住的设置“%1”已损坏（%2），这次用默认的设置。")
                               .arg(QDir::toNativeSeparators(filePath()), error.errorString()));
    const QJsonObject object = json.object();
    const QJsonArray size = object.value(QStringLiteral("size")).toArray();
    m_windowSize = QSize(size.at(0).toInt(), size.at(1).toInt());
    m_ownCard = object.value(QStringLiteral("ownCard")).toString();
    m_lastSaved = object.value(QStringLiteral("lastSaved")).toString();
    const QJsonArray recent = object.value(QStringLiteral("recent")).toArray();
    // Added oldest first, so that the newest ends on top and the list keeps its rules.
    for (qsizetype i = recent.size() - 1; i >= 0; --i)
        if (const QString path = recent.at(i).toString(); !path.isEmpty())
            addRecentFile(path);
    // Refilling the recent list raised the flag, though nothing differs from what was just loaded.
    m_dirty = false;
}

void EditorMemory::save()
{
    QJsonObject object{{QStringLiteral("format"), 1},
                       {QStringLiteral("ownCard"), m_ownCard},
                       {QStringLiteral("lastSaved"), m_lastSaved},
                       {QStringLiteral("recent"), QJsonArray::fromStringList(m_recent)}};
    if (m_windowSize.isValid())
        object.insert(QStringLiteral("size"), QJsonArray{m_windowSize.width(), m_windowSize.height()});
    WriteFileWhole(filePath(), QJsonDocument(object).toJson());
    // Reached only when the write succeeded; after an exception the changes still count as
    // unsaved.
    m_dirty = false;
}

void EditorMemory::setWindowSize(QSize size)
{
    if (size == m_windowSize)
        return;
    m_windowSize = size;
    m_dirty = true;
}

void EditorMemory::setOwnCard(const QString& path)
{
    // An empty path means no card and must not be resolved like a file name.
    const QString own = path.isEmpty() ? QString() : samePath(path);
    if (own == m_ownCard)
        return;
    m_ownCard = own;
    m_dirty = true;
}

void EditorMemory::setLastSaved(const QString& path)
{
    const QString saved = path.isEmpty() ? QString() : samePath(path);
    if (saved == m_lastSaved)
        return;
    m_lastSaved = saved;
    m_dirty = true;
}

// Moves a known file to the top: with A, B, C listed, adding C gives C, A, B. A ninth file pushes
// out the oldest.
void EditorMemory::addRecentFile(const QString& path)
{
    const QString file = samePath(path);
    if (m_recent.value(0) == file)
        return;
    m_recent.removeAll(file);
    m_recent.prepend(file);
    while (m_recent.size() > MaxRecentFiles)
        m_recent.removeLast();
    m_dirty = true;
}

void EditorMemory::removeRecentFile(const QString& path)
{
    if (m_recent.removeAll(samePath(path)) > 0)
        m_dirty = true;
}

// Each role is cleared separately, since one file can hold all three.
void EditorMemory::forgetFile(const QString& path)
{
    const QString file = samePath(path);
    if (m_ownCard == file)
        setOwnCard(QString());
    if (m_lastSaved == file)
        setLastSaved(QString());
    removeRecentFile(file);
}
