// The visual styles offered in the style list, in their fixed order.
#pragma once

#include <QPalette>
#include <QStringList>

// Entry 0 is the platform's default style; the others are the named styles.
QStringList KvStyleNames();
// Applies the style at `index` of KvStyleNames to the whole program.
void KvApplyStyle(int index);
// The palette of a named style (index 1 and on) and whether it is a dark one.
QPalette KvStylePalette(int index);
bool KvStyleIsDark(int index);
