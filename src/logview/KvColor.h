// Colours as the configuration stores them: 0x00BBGGRR for a plain colour,
// 0xFF0000nn for system colour number nn.
#pragma once

#include <QColor>

#include <cstdint>

QColor KvColorFromInt(int32_t value);
// Always a plain colour.
int32_t KvColorToInt(const QColor& c);
