#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

// What the editor remembers between runs, in editor.json beside the other files the program
// writes: the window's size, the card file marked as the user's own, the card file saved last and
// the recent files. Changes stay in memory until save().
class EditorMemory {
public:
    static constexpr int MaxRecentFiles = 8;

    // editor.json in the program's writable folder.
    static QString filePath();

    // Reads the file; a missing file leaves everything empty. A file that cannot be read or is not
    // ours fails with a VelmoraError in Chinese naming it, and everything stays empty.
    void load();
    // Writes everything through the whole-file writer; fails with its VelmoraError.
    void save();
    bool isDirty() const { return m_dirty; }

    QSize windowSize() const { return m_windowSize; }
    void setWindowSize(QSize size);

    const QString& ownCard() const { return m_ownCard; }
    void setOwnCard(const QString& path);
    const QString& lastSaved() const { return m_lastSaved; }
    void setLastSaved(const QString& path);

    // Newest first, each file once, at most MaxRecentFiles.
    const QStringList& recentFiles() const { return m_recent; }
    void addRecentFile(const QString& path);
    void removeRecentFile(const QString& path);
    // A file that is gone: no longer the own card, the card saved last nor a recent file.
    void forgetFile(const QString& path);

private:
    QSize m_windowSize;
    QString m_ownCard;
    QString m_lastSaved;
    QStringList m_recent;
    bool m_dirty = false;
};
