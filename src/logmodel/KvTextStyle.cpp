/*
 * Cuts a list of style spans down to a range of characters, and turns palette colours into RGB
 * values. Slicing first finds the style in force where the range starts, then copies the changes
 * inside the range, shifted to their new place. The colour lookup works on its own, and neither
 * keeps any state between calls.
 */
#include "logmodel/KvTextStyle.h"

#include <algorithm>

void KvSliceStyles(std::span<const TKvStyleSpan> in, qsizetype from, qsizetype to, qsizetype at,
                   std::vector<TKvStyleSpan>& out) {
    if (to <= from)
        return;
    // A span that lands on the last one's position replaces it, so no position appears twice in a
    // row. A default style is left out while `out` is empty, as unstyled text needs no span.
    auto put = [&](qsizetype pos, const TKvTextStyle& s) {
        if (!out.empty() && out.back().Start == pos)
            out.back().Style = s;
        else if (!out.empty() || !s.IsDefault())
            out.push_back({pos, s});
    };
    // Finds the first span past `from`, so the one before it is in force there: with spans at 0, 5
    // and 9 and from = 5, `it` is the span at 9 and the style comes from 5.
    auto it = std::upper_bound(in.begin(), in.end(), from,
                               [](qsizetype v, const TKvStyleSpan& s) { return v < s.Start; });
    // The text before `at` in `out` may be styled: `from` starts afresh.
    put(at, it == in.begin() ? TKvTextStyle() : std::prev(it)->Style);
    for (; it != in.end() && it->Start < to; ++it)
        put(at + it->Start - from, it->Style);
}

uint32_t KvStyleRgb(uint32_t colour, bool darkBackground) {
    if (colour & TKvTextStyle::kRgb)
        return colour & 0xFFFFFF;
    colour &= 0xFF;
    if (colour < 16) {
        // Black and white give way to greys where they would vanish.
        static constexpr uint32_t kDark[16] = {
            0x6E6E6E, 0xF14C4C, 0x23D18B, 0xE5E510, 0x3B8EEA, 0xD670D6, 0x29B8DB, 0xE5E5E5,
            0x8A8A8A, 0xFF6E6E, 0x5AF0A8, 0xF5F543, 0x6AAEF5, 0xE598E5, 0x5CD2EC, 0xFFFFFF};
        static constexpr uint32_t kLight[16] = {
            0x000000, 0xC91B1B, 0x00872E, 0x8A6D00, 0x0451A5, 0xA3159F, 0x00788F, 0x5F5F5F,
            0x4D4D4D, 0xE02E2E, 0x14A314, 0x9C8600, 0x2B6FD1, 0xBC05BC, 0x0598BC, 0x7A7A7A};
        return darkBackground ? kDark[colour] : kLight[colour];
    }
    if (colour < 232) {
        // The 6×6×6 cube.
        static constexpr uint32_t kLevel[6] = {0, 95, 135, 175, 215, 255};
        const uint32_t c = colour - 16;
        // Index 110 gives c = 94, hence levels 2, 3 and 4 and the colour 0x87AFD7.
        return kLevel[c / 36] << 16 | kLevel[c / 6 % 6] << 8 | kLevel[c % 6];
    }
    const uint32_t g = 8 + 10 * (colour - 232);
    return g << 16 | g << 8 | g;
}
