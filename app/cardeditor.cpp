// The card editor's change handling: every change marks the card modified, and a summary edit
// ("card" + name) and its detail twin (name) copy each other's text.
#include "app/formobn.h"

#include "app/captionedpages.h"

#include "ui_pagebusinesscard.h"
#include "ui_pagecompany.h"
#include "ui_pageexperience.h"
#include "ui_pagehome.h"
#include "ui_pagename.h"
#include "uikit/webaddress.h"

#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace {

// A web field keeps what it holds ("http://") when the user tabs into it: the cursor goes to the
// end instead of selecting the text that the next key would overwrite.
class CursorAtEndOnTab : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            auto* edit = qobject_cast<QLineEdit*>(watched);
            if (edit && (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)) {
                // After QLineEdit's own handling, which selects all.
                QMetaObject::invokeMethod(
                    edit,
                    [edit] {
                        edit->deselect();
                        edit->end(false);
                    },
                    Qt::QueuedConnection);
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void TFormObn::connectEditor()
{
    auto* cursorAtEnd = new CursorAtEndOnTab(this);
    for (QLineEdit* web : {uiBusinessCard->cardedPersonWeb, uiBusinessCard->cardedCompanyweb, uiName->edPersonWeb,
                           uiCompany->edCompanyweb})
        web->installEventFilter(cursorAtEnd);
    for (QLineEdit* edit : nbCard->page(PageBusinessCard)->findChildren<QLineEdit*>())
        connect(edit, &QLineEdit::textChanged, this, &TFormObn::cardedNameChange);
    for (int index = PageName; index <= PageExperience; ++index) {
        QWidget* page = nbCard->page(index);
        for (QLineEdit* edit : page->findChildren<QLineEdit*>())
            connect(edit, &QLineEdit::textChanged, this, &TFormObn::edFamilyNameChange);
        for (QPlainTextEdit* memo : page->findChildren<QPlainTextEdit*>())
            connect(memo, &QPlainTextEdit::textChanged, this, &TFormObn::edFamilyNameChange);
    }
    // A display of the address the company page holds: typed into, its text would land in the
    // street field with the country, region and city in front of it.
    uiBusinessCard->cardedCompanyAddress->setReadOnly(true);
    connect(uiBusinessCard->bsSkinSpeedButton7, &QPushButton::clicked, this, &TFormObn::bsSkinSpeedButton7Click);
    connect(uiBusinessCard->bsSkinSpeedButton8, &QPushButton::clicked, this, &TFormObn::bsSkinSpeedButton8Click);
}

void TFormObn::cardedNameChange()
{
    m_document.setModified(true);
    const auto* edit = qobject_cast<const QLineEdit*>(sender());
    if (!edit)
        return;
    const QString name = edit->objectName();
    if (!name.startsWith(QLatin1String("card")))
        return;
    if (m_fillingForm)
        return;
    if (edit == uiBusinessCard->cardedName)
        fullNameTyped();
    // "cardedMp" names its twin "edMp".
    mirrorInto(name.mid(4, 20).trimmed(), edit->text());
}

void TFormObn::edFamilyNameChange()
{
    m_document.setModified(true);
    const auto* edit = qobject_cast<const QLineEdit*>(sender());
    if (!edit)
        return;
    const QString name = edit->objectName();
    if (!name.startsWith(QLatin1String("ed")))
        return;
    if (edit == uiName->edFamilyName || edit == uiName->edGivenName)
        namePartTyped(edit);
    // The summary's 公司地址 shows the whole company address, composed from the company page.
    if (name.startsWith(QLatin1String("edCompany")) &&
        (name.endsWith(QLatin1String("Address")) || name.endsWith(QLatin1String("Locality")) ||
         name.endsWith(QLatin1String("Region")) || name.endsWith(QLatin1String("Country")))) {
        showComposedCompanyAddress();
        return;
    }
    mirrorInto(QStringLiteral("card") + name, edit->text());
}

void TFormObn::showComposedCompanyAddress()
{
    const QString composed = uiCompany->edCompanyCountry->text() + uiCompany->edCompanyRegion->text() +
                             uiCompany->edCompanyLocality->text() + uiCompany->edCompanyAddress->text();
    QLineEdit* summary = uiBusinessCard->cardedCompanyAddress;
    const QSignalBlocker quiet(summary); // a display: changing it changes no field
    summary->setText(composed);
    summary->setCursorPosition(0);
    summary->setToolTip(composed);
}

void TFormObn::mirrorInto(const QString& target, const QString& text)
{
    // Every edit of that name, not just the first. An edit that already holds the text is left
    // alone: QLineEdit::setText would move its cursor to the end and drop its undo history even
    // though nothing changes, which would break typing in the middle of a mirrored field.
    for (QLineEdit* edit : findChildren<QLineEdit*>()) {
        if (edit->objectName() == target && edit->text() != text)
            edit->setText(text);
    }
}

void TFormObn::bsSkinSpeedButton7Click()
{
    // Only web addresses go to the browser; a path or a program name typed here opens nothing.
    openWebAddress(uiBusinessCard->cardedPersonWeb->text());
}

void TFormObn::bsSkinSpeedButton8Click()
{
    openWebAddress(uiBusinessCard->cardedCompanyweb->text());
}
