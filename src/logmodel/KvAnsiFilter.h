// Terminal escape sequences in received text: colour codes (SGR) become a
// style for the text they cover, every other sequence is consumed, and a
// sequence split across reads is recognised when its end arrives.
#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <vector>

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

class TKvAnsiFilter {
public:
    // A sequence longer than this is broken (or endless): it is given up and
    // shown as it came.
    static constexpr qsizetype kMaxSequence = 256;

    // `in` without its escape sequences. A sequence that `in` ends inside
    // waits for the next call. Style changes are added to `spans` with
    // positions in the returned text.
    QString Filter(QStringView in, std::vector<TKvStyleSpan>* spans = nullptr);
    // The text of a sequence still waiting, given back as it came.
    QString TakePending();
    bool HasPending() const { return !FPending.isEmpty(); }
    void Reset();
    const TKvTextStyle& Style() const { return FStyle; }

private:
    QString FPending;
    TKvTextStyle FStyle;
    void ApplySgr(QStringView params);
};
