// Escape sequences in received text: consumed, colours read, splits joined,
// broken ones shown as they came.
#include "logmodel/KvAnsiFilter.h"
#include "logmodel/KvStyledText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

QString Esc(const char* s) {
    return QString::fromUtf8(s).replace(QLatin1Char('~'), QChar(0x1B));
}

TKvTextStyle Fg(uint32_t c, uint8_t flags = 0) {
    TKvTextStyle st;
    st.Fg = c;
    st.Flags = flags;
    return st;
}

} // namespace

TEST(AnsiFilter, SequencesAreConsumedInOneReadAndSplitAnywhere) {
    struct Case {
        const char* in;
        const char* shown;
    };
    const Case cases[] = {
        {"plain text\r\n", "plain text\r\n"},
        {"~[1;31merror~[0m: disk\r\n", "error: disk\r\n"},
        {"~[2K~[1Gprompt> ", "prompt> "},                 // erase line, cursor to column 1
        {"~]0;board title\x07ready", "ready"},            // a title ended by BEL
        {"~]2;title~\\ready", "ready"},                   // ... and by ESC backslash
        {"~(B~7~8~=ok", "ok"},                            // charset, save/restore, keypad
        {"~[?25l~[?2004hhidden cursor", "hidden cursor"}, // private modes
        {"~PqDCS data~\\after", "after"},                 // a device control string
        {"I (123) wifi: ~[0;32mconnected~[0m", "I (123) wifi: connected"},
    };
    for (const Case& c : cases) {
        const QString in = Esc(c.in);
        SCOPED_TRACE(c.in);
        TKvAnsiFilter whole;
        EXPECT_EQ(whole.Filter(in), QString::fromUtf8(c.shown));
        EXPECT_TRUE(whole.TakePending().isEmpty());
        // Every way of cutting the text in two gives the same.
        for (qsizetype cut = 0; cut <= in.size(); ++cut) {
            TKvAnsiFilter f;
            QString got = f.Filter(QStringView(in).first(cut));
            got += f.Filter(QStringView(in).sliced(cut));
            EXPECT_EQ(got, QString::fromUtf8(c.shown)) << "cut at " << cut;
            EXPECT_TRUE(f.TakePending().isEmpty());
        }
    }
}

TEST(AnsiFilter, BrokenOrEndlessSequencesAreShownAsTheyCame) {
    struct Case {
        const char* in;
        const char* shown;
    };
    const Case cases[] = {
        {"~[12\r\nnext", "~[12\r\nnext"},     // a line break inside the parameters
        {"~\x01text", "~\x01text"},           // ESC before a control character
        {"~]0;title~xrest", "~]0;titlerest"}, // a title cut by another sequence (ESC x)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        TKvAnsiFilter f;
        EXPECT_EQ(f.Filter(Esc(c.in)), Esc(c.shown));
    }
    // A title that never ends is text once it outgrows the bound, and what
    // follows is read afresh.
    TKvAnsiFilter f;
    const QString start = Esc("~]0;");
    QString shown = f.Filter(start);
    EXPECT_TRUE(shown.isEmpty());
    const QString endless(TKvAnsiFilter::kMaxSequence, QLatin1Char('x'));
    shown += f.Filter(endless);
    EXPECT_EQ(shown, start + endless);
    EXPECT_EQ(f.Filter(Esc("~[31mred")), QStringLiteral("red"));
    // A sequence still waiting when the stream ends is given back.
    EXPECT_EQ(f.Filter(Esc("tail~[3")), QStringLiteral("tail"));
    EXPECT_EQ(f.TakePending(), Esc("~[3"));
}

TEST(AnsiFilter, ColourCodesSetTheStyleOfTheTextTheyCover) {
    struct Case {
        const char* in;
        TKvTextStyle style; // in force at the end
    };
    TKvTextStyle bgRgb;
    bgRgb.Bg = TKvTextStyle::kRgb | 0x102030;
    TKvTextStyle inverse;
    inverse.Flags = TKvTextStyle::Inverse | TKvTextStyle::Underline | TKvTextStyle::Italic;
    const Case cases[] = {
        {"~[31m", Fg(1)},
        {"~[1;31m", Fg(1, TKvTextStyle::Bold)},
        {"~[1;31m~[22m", Fg(1)},
        {"~[91m", Fg(9)},
        {"~[38;5;208m", Fg(208)},
        {"~[38;2;255;128;0m", Fg(TKvTextStyle::kRgb | 0xFF8000)},
        {"~[48;2;16;32;48m", bgRgb},
        {"~[3;4;7m", inverse},
        {"~[3;4;7;23;24;27m", TKvTextStyle()},
        {"~[31;42m~[39;49m", TKvTextStyle()},
        {"~[1;2;31m~[m", TKvTextStyle()}, // empty parameters reset
        {"~[31m~[38;5m", Fg(1)},          // an incomplete colour changes nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        TKvAnsiFilter f;
        f.Filter(Esc(c.in));
        EXPECT_EQ(f.Style(), c.style);
    }
    // Spans start where the style changes in the shown text.
    TKvAnsiFilter f;
    std::vector<TKvStyleSpan> spans;
    EXPECT_EQ(f.Filter(Esc("ok ~[1;31mfail~[0m done"), &spans), QStringLiteral("ok fail done"));
    const std::vector<TKvStyleSpan> expected{{3, Fg(1, TKvTextStyle::Bold)}, {7, TKvTextStyle()}};
    EXPECT_EQ(spans, expected);
}

namespace {
double Luminance(uint32_t rgb) {
    auto lin = [](uint32_t c) {
        const double v = double(c & 0xFF) / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(rgb >> 16) + 0.7152 * lin(rgb >> 8) + 0.0722 * lin(rgb);
}
double Contrast(uint32_t a, uint32_t b) {
    const double x = Luminance(a), y = Luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}
} // namespace

// The 16 basic colours stay readable on the background they are drawn on;
// the 256-colour cube, its greys and 24-bit colours are the usual ones.
TEST(AnsiFilter, ColoursFollowTheBackground) {
    for (uint32_t k = 0; k < 16; ++k) {
        EXPECT_GE(Contrast(KvStyleRgb(k, false), 0xFFFFFF), 3.0) << "light " << k;
        EXPECT_GE(Contrast(KvStyleRgb(k, true), 0x1E1E1E), 3.0) << "dark " << k;
    }
    EXPECT_NE(KvStyleRgb(1, false), KvStyleRgb(1, true));
    const struct {
        uint32_t colour, rgb;
    } fixed[] = {{16, 0x000000},
                 {196, 0xFF0000},
                 {21, 0x0000FF},
                 {231, 0xFFFFFF},
                 {232, 0x080808},
                 {255, 0xEEEEEE},
                 {TKvTextStyle::kRgb | 0x123456, 0x123456}};
    for (const auto& f : fixed)
        for (bool dark : {false, true})
            EXPECT_EQ(KvStyleRgb(f.colour, dark), f.rgb) << f.colour;
}

// A styled log written back with its codes reads again as the same text in
// the same styles, from any point to any point.
TEST(AnsiFilter, SavedCodesReadBackAsTheSameStyles) {
    TKvLineStore st;
    TKvTextStyle red, blue, all;
    red.Fg = 1;
    blue.Fg = 12;
    blue.Bg = 200;
    all.Fg = TKvTextStyle::kRgb | 0x102030;
    all.Bg = TKvTextStyle::kRgb | 0xA0B0C0;
    all.Flags = TKvTextStyle::Bold | TKvTextStyle::Dim | TKvTextStyle::Italic |
                TKvTextStyle::Underline | TKvTextStyle::Inverse;
    st.Add(QStringLiteral("plain first"));
    st.Add(QStringLiteral("red then blue\r\nstill blue, then all"),
           std::vector<TKvStyleSpan>{{0, red}, {9, blue}, {30, all}});
    st.Add(QStringLiteral("plain again"));
    const auto styles = [](const QString& text, const std::vector<TKvStyleSpan>& spans) {
        std::vector<TKvTextStyle> out(size_t(text.size()));
        for (size_t k = 0; k < spans.size(); ++k)
            for (qsizetype c = spans[k].Start;
                 c < (k + 1 < spans.size() ? spans[k + 1].Start : text.size()); ++c)
                out[size_t(c)] = spans[k].Style;
        return out;
    };
    // What each character of the whole text looks like in the store.
    std::vector<TKvTextStyle> want;
    for (qsizetype i = 0; i < st.SegmentCount(); ++i) {
        std::vector<TKvStyleSpan> spans;
        st.LineStyles(i, spans);
        const std::vector<TKvTextStyle> line = styles(st.Line(i), spans);
        want.insert(want.end(), line.begin(), line.end());
        if (i + 1 < st.SegmentCount())
            want.insert(want.end(), {TKvTextStyle(), TKvTextStyle()});
    }
    const qsizetype n = st.TextLength();
    for (qsizetype from = 0; from <= n; from += 3)
        for (qsizetype to = from; to <= n + 2; to += 5) {
            TKvAnsiFilter f;
            std::vector<TKvStyleSpan> spans;
            const QString back = f.Filter(KvMidWithCodes(st, from, to), &spans);
            ASSERT_EQ(back, st.Mid(from, to)) << from << " " << to;
            const std::vector<TKvTextStyle> got = styles(back, spans);
            for (qsizetype c = 0; c < back.size(); ++c) {
                if (back[c] != u'\r' && back[c] != u'\n') {
                    ASSERT_TRUE(got[size_t(c)] == want[size_t(from + c)]) << from << " " << c;
                }
            }
            // Every piece ends in the default style.
            EXPECT_TRUE(f.Style().IsDefault());
        }
}
