// What the editor keeps between runs: its size, the user's own card opened at start (or the card
// saved last) and the recent files of the 文件 menu.
#include "app/formobn.h"

#include "cardrecord/error.h"
#include "uikit/dialogs.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHideEvent>
#include <QMenu>
#include <QScreen>

namespace {

// "&1 张三.obn  (/home/li/名片)": the folder tells apart cards of one name.
QString RecentText(int index, const QString& path)
{
    const QFileInfo file(path);
    return QStringLiteral("&%1 %2  (%3)")
        .arg(index + 1)
        .arg(file.fileName(), QDir::toNativeSeparators(file.absolutePath()));
}

} // namespace

void TFormObn::loadMemory()
{
    m_memory.load();
    rebuildRecentMenu();
    QSize size = m_memory.windowSize().expandedTo(minimumSize());
    // A size kept on a larger screen is cut to this one.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableSize()).expandedTo(minimumSize());
    resize(size);
}

void TFormObn::saveMemory()
{
    if (m_memory.isDirty())
        m_memory.save();
}

void TFormObn::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    if (event->spontaneous())
        return;
    // Kept when the window goes, not at every step: a size the user left alone writes nothing.
    if (size() != QSize(BaseWidth, BaseHeight) || m_memory.windowSize().isValid())
        m_memory.setWindowSize(size());
    runGuarded(this, [this] {
        try {
            saveMemory();
        } catch (const VelmoraError& e) {
            throw VelmoraError(QStringLiteral("编辑器的窗口大小和最近打开的文件未能记下：%1").arg(e.text()));
        }
    });
}

void TFormObn::openOwnCard()
{
    // The user's own card, else the card saved last; one that is gone is said this once and
    // forgotten, and the editor stays with the empty card.
    const bool own = !m_memory.ownCard().isEmpty();
    const QString path = own ? m_memory.ownCard() : m_memory.lastSaved();
    if (path.isEmpty())
        return;
    if (!QFileInfo::exists(path)) {
        m_memory.forgetFile(path);
        rebuildRecentMenu();
        Dialogs::instance().showNote(this, QStringLiteral("%1“%2”已找不到，编辑器从空白名片开始。")
                                               .arg(own ? QStringLiteral("我的名片") : QStringLiteral("上次保存的名片"),
                                                    QDir::toNativeSeparators(path)));
        saveMemory();
        return;
    }
    m_document.open(path);
    ShowReplacedCard(false);
}

void TFormObn::rememberFile(bool saved)
{
    // The working files of new and received cards are no files of the user's.
    if (m_document.needsFileName())
        return;
    m_memory.addRecentFile(m_document.fileName());
    if (saved)
        m_memory.setLastSaved(m_document.fileName());
    rebuildRecentMenu();
}

void TFormObn::rebuildRecentMenu()
{
    m_recentMenu->clear();
    m_recentMenu->setToolTipsVisible(true);
    const QStringList& files = m_memory.recentFiles();
    for (int i = 0; i < files.size(); ++i) {
        const QString path = files.at(i);
        QAction* action = m_recentMenu->addAction(RecentText(i, path));
        action->setObjectName(QStringLiteral("acRecent%1").arg(i + 1));
        action->setToolTip(QDir::toNativeSeparators(path));
        connect(action, &QAction::triggered, this, [this, path] { openRecentFile(path); });
    }
    if (files.isEmpty())
        m_recentMenu->addAction(QStringLiteral("（无）"))->setEnabled(false);
}

void TFormObn::openRecentFile(const QString& path)
{
    runGuarded(this, [this, path] {
        if (!QFileInfo::exists(path)) {
            m_memory.forgetFile(path);
            rebuildRecentMenu();
            Dialogs::instance().showError(
                this, QStringLiteral("“%1”已不存在，已从最近打开的文件中移去。").arg(QDir::toNativeSeparators(path)));
            return;
        }
        if (!PromptSaveIfModified())
            return;
        m_document.open(path);
        ShowReplacedCard(false);
        rememberFile(false);
    });
}

void TFormObn::bnMarkOwnCardClick()
{
    runGuarded(this, [this] {
        // A card without a file of its own is saved first: the mark is on a file.
        if (m_document.needsFileName() && !SaveCard())
            return;
        const QString previous = m_memory.ownCard();
        m_memory.setOwnCard(m_document.fileName());
        try {
            m_memory.save();
        } catch (const VelmoraError& e) {
            m_memory.setOwnCard(previous); // not kept, so not claimed
            throw VelmoraError(QStringLiteral("未能设为我的名片：%1").arg(e.text()));
        }
        Dialogs::instance().showNote(this, QStringLiteral("“%1”已设为我的名片，Orvex 启动时打开它。")
                                               .arg(QDir::toNativeSeparators(m_document.fileName())));
    });
}
