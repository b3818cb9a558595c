// The copy between the document's card record and the editor controls. The record holds GBK bytes;
// the controls hold Unicode text, converted here at the widget edge.
#include "app/formobn.h"

#include "app/captionedpages.h"
#include "cardrecord/error.h"
#include "cardrecord/gbk.h"
#include "ui_pagebusinesscard.h"
#include "ui_pagename.h"

#include <QLineEdit>
#include <QPlainTextEdit>

namespace {

void put(QLineEdit* edit, const QByteArray& value)
{
    edit->setText(Gbk::toUnicode(value));
    // A loaded card reads from the start of each field, not from where setText leaves the cursor.
    edit->setCursorPosition(0);
}

QByteArray get(const QLineEdit* edit)
{
    return Gbk::fromUnicode(edit->text());
}

// A memo holds one card line per text line; no lines is an empty memo.
void putLines(QPlainTextEdit* memo, const QByteArrayList& lines)
{
    QStringList text;
    for (const QByteArray& line : lines)
        text << Gbk::toUnicode(line);
    const QString joined = text.join(QLatin1Char('\n'));
    // Setting the same text again would still report a change; leave the memo alone then.
    if (memo->toPlainText() != joined)
        memo->setPlainText(joined);
}

QByteArrayList getLines(const QPlainTextEdit* memo)
{
    const QString text = memo->toPlainText();
    QByteArrayList lines;
    if (text.isEmpty())
        return lines;
    for (const QString& line : text.split(QLatin1Char('\n')))
        lines << Gbk::fromUnicode(line);
    return lines;
}

} // namespace

void TFormObn::CardToForm()
{
    m_fillingForm = true;
    struct Restore {
        bool& flag;
        ~Restore() { flag = false; }
    } restore{m_fillingForm};

    TmsVCard& card = m_document.card();
    for (const CardFieldSpec& field : CardFieldRegistry()) {
        if (field.lines) {
            putLines(nbCard->findChild<QPlainTextEdit*>(QLatin1String(field.detail)), *field.lines(card));
            continue;
        }
        for (const char* control : {field.detail, field.summary})
            if (control)
                put(nbCard->findChild<QLineEdit*>(QLatin1String(control)), *field.text(card));
    }
    // A display only: m_fillingForm keeps it from being copied into edCompanyAddress.
    put(uiBusinessCard->cardedCompanyAddress, ComposedAddress(card.DeliveryInfo.Address2));
    uiBusinessCard->cardedCompanyAddress->setToolTip(uiBusinessCard->cardedCompanyAddress->text());
    resetNameLinking();
}

void TFormObn::FormToCard()
{
    // Every character is stored as it was typed, or the card is not taken at all.
    for (int index = PageBusinessCard; index <= PageExperience; ++index) {
        const QWidget* page = nbCard->page(index);
        for (const QLineEdit* edit : page->findChildren<QLineEdit*>())
            if (!Gbk::encodable(edit->text()))
                throw VelmoraError(QStringLiteral("“%1”中有无法保存的字符。").arg(edit->text()));
        for (const QPlainTextEdit* memo : page->findChildren<QPlainTextEdit*>())
            if (!Gbk::encodable(memo->toPlainText()))
                throw VelmoraError(QStringLiteral("“%1”中有无法保存的字符。").arg(memo->toPlainText()));
    }
    TmsVCard& card = m_document.card();
    card.Clear();
    // Each phone, address and the company e-mail carry their kind, so that a card whose first
    // slots are empty reads back with every field in its own slot.
    SetEditorKinds(card);
    // Where a field has a detail edit and a summary twin, the summary's text is the one kept (the
    // mirroring normally keeps the two equal). cardedCompanyAddress is a display of the composed
    // address and no field of the registry, so it is not read back.
    for (const CardFieldSpec& field : CardFieldRegistry()) {
        if (field.lines) {
            *field.lines(card) = getLines(nbCard->findChild<QPlainTextEdit*>(QLatin1String(field.detail)));
            continue;
        }
        const char* control = field.summary ? field.summary : field.detail;
        if (!control)
            continue;
        const QByteArray value = get(nbCard->findChild<QLineEdit*>(QLatin1String(control)));
        // The untouched "http://" of a new card is no web address.
        *field.text(card) = field.web && !IsWebAddress(value) ? QByteArray() : value;
    }
}
