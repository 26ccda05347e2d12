#include "logview/KvColor.h"

#include <QApplication>
#include <QPalette>

namespace {
// System colour numbers and the palette role that plays their part here.
QPalette::ColorRole SystemColorRole(int n) {
    switch (n) {
    case 1: // desktop
    case 3: // inactive caption
    case 2: // active caption
        return QPalette::Highlight;
    case 4:  // menu
    case 15: // button face
        return QPalette::Button;
    case 5: // window
        return QPalette::Base;
    case 7:  // menu text
    case 18: // button text
        return QPalette::ButtonText;
    case 8: // window text
        return QPalette::Text;
    case 13:
        return QPalette::Highlight;
    case 14:
        return QPalette::HighlightedText;
    case 16: // button shadow
        return QPalette::Mid;
    case 17: // grey text
        return QPalette::PlaceholderText;
    case 20: // button highlight
        return QPalette::Light;
    case 21: // dark shadow
        return QPalette::Shadow;
    case 23:
        return QPalette::ToolTipText;
    case 24:
        return QPalette::ToolTipBase;
    default:
        return QPalette::WindowText;
    }
}
} // namespace

QColor KvColorFromInt(int32_t value) {
    const auto v = uint32_t(value);
    if ((v & 0xFF000000u) == 0xFF000000u)
        return QApplication::palette().color(SystemColorRole(int(v & 0xFFu)));
    // Anything else is read as a plain colour; the top byte is ignored.
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

int32_t KvColorToInt(const QColor& c) {
    return int32_t(uint32_t(c.red()) | (uint32_t(c.green()) << 8) | (uint32_t(c.blue()) << 16));
}
