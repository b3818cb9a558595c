// The three name fields kept in step as they are typed: 姓 and 名 compose 姓名 while 姓名 is empty
// or still what they composed; a typed 姓名 gives empty 姓 and 名 their parts while they are empty
// or still what it gave. What the user typed into a field is never replaced.
#include "app/formobn.h"

#include "cardscan/fieldrules.h"
#include "ui_pagebusinesscard.h"
#include "ui_pagename.h"

#include <QLineEdit>
#include <algorithm>

namespace {

bool IsHanName(const QString& name)
{
    const QList<uint> characters = name.toUcs4();
    return !characters.isEmpty() && std::all_of(characters.cbegin(), characters.cend(),
                                                [](uint c) { return QChar::script(char32_t(c)) == QChar::Script_Han; });
}

// A typed 姓名 in its family and given names: a Chinese name by the table of family names
// (compound ones such as 欧阳 whole), "John Smith" by its last word; one word of another script
// is not split.
std::pair<QString, QString> PartsOfName(const QString& typed)
{
    const QString name = typed.simplified();
    QString joined = name;
    joined.remove(u' ');
    if (IsHanName(joined))
        return FieldRules::SplitName(joined);
    const qsizetype space = name.lastIndexOf(u' ');
    if (space < 0)
        return {};
    return {name.mid(space + 1), name.left(space)};
}

// Sets the edit to value unless the user typed what it holds; ours is what was set there last.
void FillIfOurs(QLineEdit* edit, QString& ours, const QString& value)
{
    if (!edit->text().isEmpty() && edit->text() != ours)
        return;
    ours = value;
    if (edit->text() != value)
        edit->setText(value);
}

} // namespace

void TFormObn::namePartTyped(const QLineEdit* part)
{
    if (m_fillingForm || m_linkingNames)
        return;
    // Typed by the user: the part is theirs now.
    (part == uiName->edFamilyName ? m_splitFamily : m_splitGiven).clear();
    const QString composed = uiName->edFamilyName->text() + uiName->edGivenName->text();
    QLineEdit* full = uiBusinessCard->cardedName;
    const bool ours = full->text().isEmpty() || full->text() == m_composedName;
    m_composedName = composed;
    if (!ours || full->text() == composed)
        return;
    m_linkingNames = true;
    full->setText(composed);
    m_linkingNames = false;
}

void TFormObn::fullNameTyped()
{
    if (m_fillingForm || m_linkingNames)
        return;
    const auto [family, given] = PartsOfName(uiBusinessCard->cardedName->text());
    m_linkingNames = true;
    FillIfOurs(uiName->edFamilyName, m_splitFamily, family);
    FillIfOurs(uiName->edGivenName, m_splitGiven, given);
    m_linkingNames = false;
    m_composedName = uiName->edFamilyName->text() + uiName->edGivenName->text();
}

void TFormObn::resetNameLinking()
{
    m_composedName = uiName->edFamilyName->text() + uiName->edGivenName->text();
    m_splitFamily.clear();
    m_splitGiven.clear();
}
