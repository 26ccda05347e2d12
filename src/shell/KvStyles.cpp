/*
 * Offers a fixed list of named looks and applies a chosen one to the whole application. The index
 * into the name list ties everything together: 0 means the style the application started with, and
 * 1 to 39 select the row of kLooks one place lower. A row holds two colours and a dark flag, from
 * which a full palette is computed and laid over Qt's Fusion style. The starting style's name is
 * captured on first use and kept for the life of the program, so it has to be read before any
 * style is replaced.
 */
#include "shell/KvStyles.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>

#include <iterator>

QStringList KvStyleNames() {
    static const QStringList names = [] {
        // Runs once, on the first call, so entry 0 keeps the name of the style in use at that
        // moment even after the style changes.
        QStringList n{QApplication::style() ? QApplication::style()->name()
                                            : QStringLiteral("Windows")};
        // The position of a name selects its colours: inserting, removing or moving one needs the
        // same change in kLooks.
        n << QStringList{"Amakrits",
                         "Amethyst Kamri",
                         "Aqua Graphite",
                         "Aqua Light Slate",
                         "Auric",
                         "Carbon",
                         "Charcoal Dark Slate",
                         "Cobalt XEMedia",
                         "Cyan Dusk",
                         "Cyan Night",
                         "Emerald Light Slate",
                         "Glossy",
                         "Glow",
                         "Golden Graphite",
                         "Iceberg Classico",
                         "Lavender Classico",
                         "Light",
                         "Luna",
                         "Metropolis UI Black",
                         "Metropolis UI Blue",
                         "Metropolis UI Dark",
                         "Metropolis UI Green",
                         "Obsidian",
                         "Onyx Blue",
                         "Ruby Graphite",
                         "Sapphire Kamri",
                         "Silver",
                         "Sky",
                         "Slate Classico",
                         "Smokey Quartz Kamri",
                         "Tablet Dark",
                         "Tablet Light",
                         "Turquoise Gray",
                         "Windows10",
                         "Windows10 Blue",
                         "Windows10 Dark",
                         "Windows10 Green",
                         "Windows10 Purple",
                         "Windows10 SlateGray"};
        return n;
    }();
    return names;
}

namespace {
// Window colour, accent colour and whether the style is dark; the rest of a
// palette follows from these.
struct TKvStyleLook {
    // The values carry no alpha byte; QColor's constructor from QRgb ignores alpha and makes them
    // opaque.
    QRgb Window;
    QRgb Accent;
    bool Dark;
};
// In the order of KvStyleNames, without entry 0.
constexpr TKvStyleLook kLooks[] = {
    {0x2b2b2b, 0xf08c00, true},  {0xe8e0f0, 0x8e44ad, false}, {0x3a3f44, 0x00bcd4, true},
    {0xdfe6ec, 0x1ba1e2, false}, {0x2e2a24, 0xd4a017, true},  {0x1e1e1e, 0x5a9bd5, true},
    {0x2f3437, 0x95a5a6, true},  {0x1b2a41, 0x3f88c5, true},  {0x22313f, 0x26c6da, true},
    {0x102027, 0x00e5ff, true},  {0xe3ebe6, 0x2e8b57, false}, {0x303030, 0x4a90e2, true},
    {0x262a33, 0x00c0ff, true},  {0x333333, 0xe0a526, true},  {0xeaf2f8, 0x3a8fc7, false},
    {0xece6f5, 0x8466b8, false}, {0xf5f5f5, 0x0078d7, false}, {0xece9d8, 0x316ac5, false},
    {0x141414, 0x1ba1e2, true},  {0x0a3d62, 0x60a3bc, true},  {0x252526, 0x007acc, true},
    {0x1e3b2f, 0x4caf50, true},  {0x293134, 0x678cb1, true},  {0x1f2633, 0x3d7eff, true},
    {0x2d2d2d, 0xc0392b, true},  {0xdbe6f4, 0x0f52ba, false}, {0xe0e0e0, 0x6a6a6a, false},
    {0xe6f2fb, 0x2d9cdb, false}, {0xd9dee3, 0x5d6d7e, false}, {0xd7cfc7, 0x8d6e63, false},
    {0x202020, 0x2d89ef, true},  {0xfafafa, 0x2d89ef, false}, {0xcfd8dc, 0x16a085, false},
    {0xf0f0f0, 0x0078d7, false}, {0xdce6f2, 0x1e5aa8, false}, {0x2b2b2b, 0x0078d7, true},
    {0xe2efda, 0x107c10, false}, {0xefe4f7, 0x5c2d91, false}, {0xd3d8dc, 0x708090, false},
};
// Catches a row added or lost in the table, but not a changed name list or two rows swapped.
static_assert(std::size(kLooks) == 39);

// Empty until KvApplyStyle first gets a valid index.
QString& DefaultStyleName() {
    static QString name;
    return name;
}
} // namespace

bool KvStyleIsDark(int index) {
    // Index 0 and indexes out of range count as not dark, whatever the platform's own colours are.
    // Index 1 reads row 0.
    return index >= 1 && index <= int(std::size(kLooks)) && kLooks[index - 1].Dark;
}

QPalette KvStylePalette(int index) {
    if (index < 1 || index > int(std::size(kLooks)))
        return QPalette();
    const TKvStyleLook& l = kLooks[index - 1];
    const QColor window(l.Window);
    const QColor accent(l.Accent);
    const QColor text = l.Dark ? QColor(0xe8, 0xe8, 0xe8) : QColor(0x1a, 0x1a, 0x1a);
    // Input fields are set off from the window: for Carbon, grey 30 becomes about 23 for the base
    // and 39 for buttons. Light styles go the other way, and brightness stops at white: 245 times
    // 1.08 exceeds 255.
    const QColor base = l.Dark ? window.darker(130) : window.lighter(108);
    const QColor button = l.Dark ? window.lighter(130) : window.darker(106);
    QPalette p;
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, l.Dark ? base.lighter(115) : window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, l.Dark ? QColor(Qt::white) : QColor(Qt::black));
    p.setColor(QPalette::Highlight, accent);
    // Keeps selected text readable on the accent. Accent 0x95a5a6 has lightness (166 + 149) / 2,
    // about 157, and takes black; 0xf08c00 has 120 and takes white.
    p.setColor(QPalette::HighlightedText,
               accent.lightness() > 150 ? QColor(Qt::black) : QColor(Qt::white));
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Link, l.Dark ? accent.lighter(130) : accent.darker(120));
    p.setColor(QPalette::PlaceholderText, l.Dark ? text.darker(160) : text.lighter(300));
    p.setColor(QPalette::Light, button.lighter(140));
    p.setColor(QPalette::Midlight, button.lighter(115));
    p.setColor(QPalette::Mid, button.darker(130));
    p.setColor(QPalette::Dark, button.darker(160));
    p.setColor(QPalette::Shadow, QColor(Qt::black));
    // Fades text towards mid grey: 232 becomes 116 on dark styles, 26 becomes 104 on light ones.
    // The Disabled entries must come after the calls above, since setColor without a group writes
    // all groups and would overwrite them.
    const QColor disabled = l.Dark ? text.darker(200) : text.lighter(400);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabled);
    return p;
}

void KvApplyStyle(int index) {
    if (index < 0 || index >= KvStyleNames().size())
        return;
    // Must happen before the first setStyle; afterwards the current style would already be the
    // replacement and the way back to entry 0 would be lost.
    if (DefaultStyleName().isEmpty())
        DefaultStyleName() =
            QApplication::style() ? QApplication::style()->name() : QStringLiteral("Fusion");
    if (index == 0) {
        // create() returns null for a name it does not know, and the current style then stays.
        // QApplication takes ownership of the style it is given.
        if (QStyle* s = QStyleFactory::create(DefaultStyleName()))
            QApplication::setStyle(s);
        // Asked for after the switch, so the palette belongs to the restored style.
        QApplication::setPalette(QApplication::style()->standardPalette());
        return;
    }
    // Fusion draws from the palette, whereas native styles may ignore parts of it.
    if (QStyle* s = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(s);
    QApplication::setPalette(KvStylePalette(index));
}
