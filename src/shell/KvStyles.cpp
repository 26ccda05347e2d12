#include "shell/KvStyles.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>

QStringList KvStyleNames() {
    static const QStringList names = [] {
        QStringList n{QApplication::style() ? QApplication::style()->name()
                                            : QStringLiteral("Windows")};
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

void KvApplyStyle(int index) {
    if (index < 0 || index >= KvStyleNames().size())
        return;
    // The palettes of the named styles come with the window's look; until
    // then every named style runs on Fusion with its standard palette.
    if (index == 0)
        return;
    if (QStyle* s = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(s);
}
