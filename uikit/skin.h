#pragma once

class QApplication;
class QString;

// The look of both programs: dark green windows and frames, green text on the card's summary
// page, and the Chinese UI font. The pages were laid out for a 12-pixel SimSun; "宋体" and
// "SimSun" are mapped to an installed CJK font, and every font is given in pixels so that no
// label clips whatever the screen's resolution.
namespace Skin {
void apply(QApplication& app);
// The family that "宋体" resolves to after apply (for tests and screenshots).
QString cjkFamily();
} // namespace Skin
