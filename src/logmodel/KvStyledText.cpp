/*
 * Turns stored styles back into terminal escape sequences and weaves them into the log's text.
 * Both line and range output go through one line writer, which reads a line's text and its style
 * spans over the same columns and writes a sequence wherever a span starts. For a range, the store
 * cuts the text into line pieces, and the breaks between them are passed on unchanged.
 */
#include "logmodel/KvStyledText.h"

#include <vector>

namespace {
void AppendColour(QString& out, uint32_t colour, bool back) {
    // This test goes first: the default colour has every bit set, so it would also pass the kRgb
    // test and come out as white.
    if (colour == TKvTextStyle::kDefaultColour)
        return;
    if (colour & TKvTextStyle::kRgb) {
        out += QStringLiteral(";%1;2;%2;%3;%4")
                   .arg(back ? 48 : 38)
                   .arg(colour >> 16 & 0xFF)
                   .arg(colour >> 8 & 0xFF)
                   .arg(colour & 0xFF);
    } else if (colour < 8) {
        out += QStringLiteral(";%1").arg((back ? 40 : 30) + int(colour));
    } else if (colour < 16) {
        // Index 9 gives 90 + 9 - 8 = 91 as a foreground and 101 as a background.
        out += QStringLiteral(";%1").arg((back ? 100 : 90) + int(colour) - 8);
    } else {
        out += QStringLiteral(";%1;5;%2").arg(back ? 48 : 38).arg(colour & 0xFF);
    }
}
} // namespace

QString KvSgrOf(const TKvTextStyle& s) {
    // The leading 0 clears earlier attributes, so bold with red text becomes 0;1;31 and needs
    // nothing from the sequence before it.
    QString out = QStringLiteral("\x1b[0");
    static constexpr struct {
        uint8_t flag;
        char code;
    } kFlags[] = {{TKvTextStyle::Bold, '1'},
                  {TKvTextStyle::Dim, '2'},
                  {TKvTextStyle::Italic, '3'},
                  {TKvTextStyle::Underline, '4'},
                  {TKvTextStyle::Inverse, '7'}};
    for (const auto& f : kFlags)
        if (s.Flags & f.flag) {
            out += QLatin1Char(';');
            out += QLatin1Char(f.code);
        }
    AppendColour(out, s.Fg, false);
    AppendColour(out, s.Bg, true);
    out += QLatin1Char('m');
    return out;
}

namespace {
// Columns [from, to) of line i with the codes of their styles.
void AppendLineWithCodes(QString& out, const TKvLineStore& st, qsizetype i, qsizetype from,
                         qsizetype to, std::vector<TKvStyleSpan>& spans) {
    const QString s = st.LinePart(i, from, to);
    spans.clear();
    st.LineStyles(i, spans, from, to);
    qsizetype at = 0;
    bool styled = false;
    for (const TKvStyleSpan& sp : spans) {
        // Span starts count from the line's start, while s begins at `from`: with from = 10 and a
        // first span at 14, four characters are copied before its code.
        out += QStringView(s).sliced(at, sp.Start - from - at);
        out += sp.Style.IsDefault() ? QStringLiteral("\x1b[0m") : KvSgrOf(sp.Style);
        styled = !sp.Style.IsDefault();
        at = sp.Start - from;
    }
    out += QStringView(s).sliced(at);
    if (styled)
        out += QStringLiteral("\x1b[0m");
}
} // namespace

QString KvMidWithCodes(const TKvLineStore& st, qsizetype from, qsizetype to) {
    QString out;
    std::vector<TKvStyleSpan> spans;
    st.ForEachPiece(
        from, to,
        [&](qsizetype line, qsizetype a, qsizetype b) {
            AppendLineWithCodes(out, st, line, a, b, spans);
        },
        [&](QStringView brk) { out += brk; });
    return out;
}

QString KvLineWithCodes(const TKvLineStore& st, qsizetype i) {
    QString out;
    std::vector<TKvStyleSpan> spans;
    AppendLineWithCodes(out, st, i, 0, st.LineLength(i), spans);
    return out;
}
