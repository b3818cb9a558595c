/*
 * Sets the application's font and colours in a single call to apply: font substitutions first,
 * then the base font, then the style sheet. The style rules find their widgets by object name or
 * class name, such as FormObn or CaptionedPages, so renaming one of those silently drops its
 * rules.
 */
#include "uikit/skin.h"

#include "cardprint/cjkfont.h"

#include <QApplication>
#include <QFont>

namespace {

// Scoped to the editor's main window (and the windows it owns), so the viewer keeps its own look.
const char* const kStyleSheet = R"css(
QWidget#FormObn { background: rgb(0, 55, 28); }
FlatTitleBar { background: rgb(0, 55, 28); }
FlatTitleBar QToolButton {
    color: white; background: transparent; border: none;
    font: bold 12px "宋体";
}
FlatTitleBar QToolButton:hover { background: rgb(0, 90, 45); }

/* Framed panels and the page control: a light card-coloured face in a dark green frame. */
QFrame#bsSkinPanel1, QFrame#pelCard, CaptionedPages {
    background: rgb(232, 240, 228); border: 1px solid rgb(0, 64, 0);
}
QWidget#pelControl { background: transparent; border: none; }
QWidget#FormObn CaptionedPages QLabel#caption {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgb(0, 96, 48), stop:1 rgb(0, 64, 0));
    color: white; font: bold 12px "宋体"; border: none;
}
CaptionedPages QStackedWidget, CaptionedPages QStackedWidget > QWidget { background: rgb(232, 240, 228); border: none; }

QWidget#FormObn QPushButton {
    color: white; font: 12px "宋体";
    border: 1px solid rgb(0, 64, 0); border-radius: 2px;
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgb(46, 120, 76), stop:1 rgb(0, 72, 36));
    padding: 0px;
}
QWidget#FormObn QPushButton:hover {
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgb(70, 150, 100), stop:1 rgb(0, 96, 48));
}
QWidget#FormObn QPushButton:pressed { background: rgb(0, 64, 0); }
QWidget#FormObn QPushButton:disabled { color: rgb(162, 154, 130); }

QWidget#FormObn QLabel { color: rgb(0, 64, 0); background: transparent; font: 12px "宋体"; }
QWidget#FormObn QLineEdit {
    background: white; border: 1px solid rgb(120, 150, 120); padding: 0px 2px;
    selection-background-color: rgb(0, 96, 48);
}
QWidget#FormObn QLineEdit:focus { border: 1px solid rgb(0, 96, 48); }
QWidget#FormObn QPlainTextEdit {
    background: white; border: 1px solid white; color: rgb(0, 128, 0); font: 12px "宋体";
    selection-background-color: rgb(0, 96, 48);
}
QWidget#BusinessCard QLineEdit { color: rgb(0, 128, 0); }
)css";

} // namespace

// Asks the font lookup directly and not Qt, so it answers without apply having run.
QString Skin::cjkFamily()
{
    return CjkFontFamily();
}

void Skin::apply(QApplication& app)
{
    // The family and its fallbacks for the rare characters beyond the BMP.
    const QStringList cjk = CjkFontFamilies();
    // With no CJK family found, the names stay unmapped and Qt's own font matching decides.
    if (!cjk.isEmpty()) {
        // Both the Chinese and the Latin names are mapped, since a font may be asked for by
        // either.
        for (const char* name : {"宋体", "SimSun", "新宋体", "NSimSun", "黑体", "SimHei"})
            QFont::insertSubstitutions(QString::fromUtf8(name), cjk);
    }
    // Goes through the substitution above when no font of this name is installed.
    QFont base(QStringLiteral("宋体"));
    // Pixels, not points: 9 points are 12 pixels at 96 dpi but 18 at 144, while this stays 12.
    base.setPixelSize(12);
    app.setFont(base);
    // The sheet holds "宋体" as UTF-8; read as Latin-1, the family name would no longer match the
    // substitution. A widget's own style sheet still wins over this one.
    app.setStyleSheet(QString::fromUtf8(kStyleSheet));
}
