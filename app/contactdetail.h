#pragma once

#include <QString>

class CardCollection;
class QTextBrowser;

// The detail pane of 名片夹: the whole contact of a row, as a person reads it. The card's own
// fields; everything its source wrote beyond them (the photo as a picture, birthday, nickname,
// WeChat, QQ and other messengers, every phone, e-mail, address and web address with its label);
// its groups; where it came from and when; and the scanned picture when there is one. The photo
// and the picture are the document's resources ContactPhotoUrl and ContactScanUrl.
namespace ContactDetail {

inline constexpr char PhotoUrl[] = "contact:photo";
inline constexpr char ScanUrl[] = "contact:scan";

// Shows the contact of the collection's row in view; a card that cannot be read says why.
void Show(QTextBrowser& view, CardCollection& collection, int row);
// An empty pane with a line of text ("选中一张名片，这里显示它的全部内容").
void ShowNothing(QTextBrowser& view, const QString& text);

} // namespace ContactDetail
