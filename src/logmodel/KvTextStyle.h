// How a piece of received text is drawn: the colours and attributes that a
// device's colour codes ask for.
#pragma once

#include <QtGlobal>

#include <cstdint>

struct TKvTextStyle {
    // A colour: kDefaultColour, an index of the 256-colour palette (0-15 the
    // basic colours, which follow the theme), or kRgb | 0xRRGGBB.
    static constexpr uint32_t kDefaultColour = 0xFFFFFFFFu;
    static constexpr uint32_t kRgb = 0x01000000u;
    enum : uint8_t { Bold = 1, Dim = 2, Italic = 4, Underline = 8, Inverse = 16 };

    uint32_t Fg = kDefaultColour;
    uint32_t Bg = kDefaultColour;
    uint8_t Flags = 0;

    bool IsDefault() const { return *this == TKvTextStyle(); }
    bool operator==(const TKvTextStyle&) const = default;
};

// The style in force from Start (a position in the filtered text) on.
struct TKvStyleSpan {
    qsizetype Start = 0;
    TKvTextStyle Style;
    bool operator==(const TKvStyleSpan&) const = default;
};

#include <span>
#include <vector>

// Appends to `out` the styles of characters [from, to) of a text styled by
// `in`, moved so that `from` comes to `at`: the first span stands at `at`
// when the text at `from` is not in the default style, or when `out` holds
// spans already (what it ends with does not run on).
void KvSliceStyles(std::span<const TKvStyleSpan> in, qsizetype from, qsizetype to, qsizetype at,
                   std::vector<TKvStyleSpan>& out);

// A style colour (not kDefaultColour) as 0xRRGGBB. The 16 basic colours come
// from one of two palettes, chosen by the background they are drawn on, so
// that they stay readable on light and dark themes alike.
uint32_t KvStyleRgb(uint32_t colour, bool darkBackground);
