#pragma once

#include <QHash>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

namespace Ui {
class CardBookWindow;
}
class CardBoxPage;
class CardDocument;
class CollectionRow;
class QMenu;

// 名片夹 as a window of its own, where a person keeps their contacts: the groups at the left (全部,
// 星标, each CATEGORIES value) with adding the chosen cards to a group and taking them out; the
// list (CardBoxPage) with an A-Z strip by the pinyin of the family name; the whole contact of the
// current row at the right. Its size, the splitter, the columns shown, their widths and the order
// are kept in cardbook.json in the program's folder and come back at the next start.
class CardBookWindow : public QWidget {
    Q_OBJECT
public:
    // The star is a group like any other, under this name, so that it travels through CATEGORIES.
    static const QString StarGroup;

    CardBookWindow(CardDocument& document, QWidget* parent = nullptr);
    ~CardBookWindow() override;
    CardBookWindow(const CardBookWindow&) = delete;
    CardBookWindow& operator=(const CardBookWindow&) = delete;

    CardBoxPage& page() const { return *m_page; }
    // Shown (its last size the first time), in front, active.
    void showAndRaise();
    // Where the window's layout is kept.
    static QString LayoutPath();

public slots:
    void bnAddToGroupClick();
    void bnRemoveFromGroupClick();
    void bnStarClick();
    void bnEditKeptClick();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void buildLetters();
    void collectionOpened();
    void listReset();
    void currentChanged();
    void letterClicked(QChar letter);
    void showColumnMenu(const QPoint& at);
    void restoreLayout();
    // The columns' menu and what is kept of them (cardbookwindowcolumns.cpp).
    void restoreColumns();
    void addFieldMenus(QMenu& menu);
    QStringList shownFields() const;
    void saveLayout();

    // Groups (cardbookgroups.cpp).
    QStringList groupsOf(const CollectionRow& row) const;
    void fillGroupList();
    void groupChosen();
    void changeGroups(const std::function<QStringList(const QStringList&)>& change);
    QString typedGroup() const;
    QStringList chosenFiles() const;
    void choose(const QStringList& files);

    std::unique_ptr<Ui::CardBookWindow> ui;
    CardBoxPage* m_page = nullptr;
    QWidget* m_letters = nullptr;
    bool m_layoutRestored = false;
    QByteArray m_headerState;  // the columns as kept, until the list has its model
    QStringList m_shownFields; // the keys of the field columns shown, kept the same way
    QString m_group;           // the group shown; empty: 全部
    // The state of the collection and the group shown when the group list was last filled: the
    // groups are counted once for each.
    quint64 m_groupsGeneration = 0;
    QString m_groupsShown;
    bool m_groupsFilled = false;
};
