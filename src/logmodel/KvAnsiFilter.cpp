/*
 * Removes terminal escape sequences from text that arrives in pieces and turns the colour and
 * style sequences among them into spans over the remaining text. Filter puts the tail kept from
 * the last call before the new input, lets SequenceEnd find where each sequence stops, and passes
 * style parameters to ApplySgr. The current style and the unfinished tail last from call to call,
 * so the pieces must come in stream order. TakePending hands the tail out, and Reset forgets both.
 */
#include "logmodel/KvAnsiFilter.h"

#include <QVarLengthArray>

#include <algorithm>

namespace {

constexpr char16_t kEsc = 0x1B;
constexpr char16_t kBel = 0x07;

// With Done and Broken, SequenceEnd has set end; with Unfinished the caller must not use it.
enum class TEnd { Done, Unfinished, Broken };

// Past the characters from j on that lie in [lo, hi].
qsizetype Skip(QStringView s, qsizetype j, char16_t lo, char16_t hi) {
    while (j < s.size() && s[j].unicode() >= lo && s[j].unicode() <= hi)
        ++j;
    return j;
}

// Where the sequence at s[i] (an ESC) ends, one past its last character.
TEnd SequenceEnd(QStringView s, qsizetype i, qsizetype& end, bool& sgr) {
    const qsizetype n = s.size();
    sgr = false;
    if (i + 1 >= n)
        return TEnd::Unfinished;
    // Intermediates from j on, then a final character in [lo, 0x7E].
    auto finish = [&](qsizetype j, char16_t lo) {
        // The lower bound differs by kind: a final character starts at 0x40 after CSI and at 0x30
        // after a bare ESC.
        j = Skip(s, j, 0x20, 0x2F);
        if (j >= n)
            return TEnd::Unfinished;
        if (s[j].unicode() < lo || s[j].unicode() > 0x7E) {
            // Points at the character that does not fit, so Filter reads it again, as text or as
            // the ESC of a new sequence.
            end = j;
            return TEnd::Broken;
        }
        end = j + 1;
        return TEnd::Done;
    };
    const char16_t c = s[i + 1].unicode();
    if (c == u'[') {
        // CSI: parameters, intermediates, a final character; SGR ends in 'm'
        // right after its parameters.
        const qsizetype params = Skip(s, i + 2, 0x30, 0x3F);
        const TEnd how = finish(params, 0x40);
        // In ESC[1;31m the 'm' stands right after the parameters, so end is params + 1. With a
        // space before the 'm' it is params + 2, and the sequence is dropped without a style
        // change.
        sgr = how == TEnd::Done && end == params + 1 && s[params] == u'm';
        return how;
    }
    if (c == u']' || c == u'P' || c == u'X' || c == u'^' || c == u'_') {
        // A string (title, device control…) up to BEL or ESC backslash.
        for (qsizetype j = i + 2; j < n; ++j) {
            if (s[j] == kBel) {
                end = j + 1;
                return TEnd::Done;
            }
            if (s[j] == kEsc) {
                if (j + 1 >= n)
                    return TEnd::Unfinished;
                // An ESC not followed by a backslash breaks the string off, and end stays on that
                // ESC so it can open a sequence of its own.
                end = s[j + 1] == u'\\' ? j + 2 : j;
                return s[j + 1] == u'\\' ? TEnd::Done : TEnd::Broken;
            }
        }
        return TEnd::Unfinished;
    }
    // ESC, intermediates, a final character: charset choice, keypad modes…
    return finish(i + 1, 0x30);
}

// The kRgb mark tells a direct colour from a palette index. Each part keeps its low 8 bits: 255,
// 128, 0 gives 0xFF8000 plus the mark.
uint32_t Rgb(int r, int g, int b) {
    return TKvTextStyle::kRgb | uint32_t(r & 0xFF) << 16 | uint32_t(g & 0xFF) << 8 |
           uint32_t(b & 0xFF);
}

} // namespace

QString TKvAnsiFilter::Filter(QStringView in, std::vector<TKvStyleSpan>* spans) {
    QString joined;
    QStringView s = in;
    // A sequence cut between calls is read whole: "ESC[3" followed by "1mX" yields "X" in colour
    // 1. The view s points into joined, which is therefore declared outside this block.
    if (!FPending.isEmpty()) {
        joined = FPending;
        joined += in;
        FPending.clear();
        s = joined;
    }
    QString out;
    if (!s.contains(kEsc))
        return s.toString();
    out.reserve(s.size());
    // Records the style from the current output position on. Two changes with no text between them
    // share one span, which takes the later style.
    auto note = [&] {
        if (!spans)
            return;
        const qsizetype at = out.size();
        if (!spans->empty() && spans->back().Start == at)
            spans->back().Style = FStyle;
        else
            spans->push_back({at, FStyle});
    };
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n) {
        const qsizetype esc = s.indexOf(kEsc, i);
        if (esc < 0) {
            out += s.sliced(i);
            break;
        }
        out += s.sliced(i, esc - i);
        qsizetype end = esc + 1;
        bool sgr = false;
        const TEnd how = SequenceEnd(s, esc, end, sgr);
        if (how == TEnd::Unfinished) {
            // The limit keeps a sequence that never ends from holding back text for good.
            if (n - esc > kMaxSequence) {
                // Endless: what came so far is text after all.
                out += s.sliced(esc);
                break;
            }
            // Needs its own copy, since s views the input or a local string.
            FPending = s.sliced(esc).toString();
            break;
        }
        if (how == TEnd::Broken || end - esc > kMaxSequence) {
            // Shown as it came, up to where it broke; what follows is read afresh.
            const qsizetype upto = how == TEnd::Broken ? std::max(end, esc + 1) : end;
            // At least the ESC itself is put out, so i moves forward on each pass and the loop
            // ends.
            out += s.sliced(esc, upto - esc);
            i = upto;
            continue;
        }
        if (sgr) {
            const TKvTextStyle before = FStyle;
            // Cuts off the leading ESC[ and the closing 'm': ESC[1;31m has 7 characters, and the 4
            // left are "1;31".
            ApplySgr(s.sliced(esc + 2, end - esc - 3));
            if (!(FStyle == before))
                note();
        }
        i = end;
    }
    return out;
}

// Leaves the filter without a tail, so the same characters are not put out again by the next
// Filter call. The style is kept.
QString TKvAnsiFilter::TakePending() {
    QString p;
    p.swap(FPending);
    return p;
}

void TKvAnsiFilter::Reset() {
    FPending.clear();
    FStyle = TKvTextStyle();
}

void TKvAnsiFilter::ApplySgr(QStringView params) {
    // Parameters split at ';' and ':' (the sub-parameters of 38 and 48);
    // an empty one counts as 0.
    QVarLengthArray<int, 16> p;
    if (params.isEmpty() || params.front() == u'?' || params.front() == u'>' ||
        params.front() == u'<' || params.front() == u'=') {
        if (!params.isEmpty())
            return; // a private mode, not a colour
        // ESC[m without parameters means a reset, the same as 0.
        p.append(0);
    } else {
        int v = 0;
        for (QChar ch : params) {
            if (ch == u';' || ch == u':') {
                p.append(v);
                v = 0;
            } else if (ch.isDigit()) {
                // The cap keeps a long run of digits from overflowing int.
                v = std::min(v * 10 + (ch.unicode() - u'0'), 100000);
            }
        }
        // The last parameter has no separator after it; "1;" therefore gives 1 and 0.
        p.append(v);
    }
    TKvTextStyle& st = FStyle;
    // Parameters act from left to right on the running style, so "0;1" clears it and then sets
    // bold, while "1;0" ends with the default.
    for (qsizetype k = 0; k < p.size(); ++k) {
        const int v = p[k];
        if (v == 0) {
            st = TKvTextStyle();
        } else if (v == 1) {
            st.Flags |= TKvTextStyle::Bold;
        } else if (v == 2) {
            st.Flags |= TKvTextStyle::Dim;
        } else if (v == 3) {
            st.Flags |= TKvTextStyle::Italic;
        } else if (v == 4) {
            st.Flags |= TKvTextStyle::Underline;
        } else if (v == 7) {
            st.Flags |= TKvTextStyle::Inverse;
        } else if (v == 22) {
            // One code ends both bold and dim.
            st.Flags &= uint8_t(~(TKvTextStyle::Bold | TKvTextStyle::Dim));
        } else if (v == 23) {
            st.Flags &= uint8_t(~TKvTextStyle::Italic);
        } else if (v == 24) {
            st.Flags &= uint8_t(~TKvTextStyle::Underline);
        } else if (v == 27) {
            st.Flags &= uint8_t(~TKvTextStyle::Inverse);
        } else if (v >= 30 && v <= 37) {
            st.Fg = uint32_t(v - 30);
        } else if (v == 39) {
            st.Fg = TKvTextStyle::kDefaultColour;
        } else if (v >= 40 && v <= 47) {
            st.Bg = uint32_t(v - 40);
        } else if (v == 49) {
            st.Bg = TKvTextStyle::kDefaultColour;
        } else if (v >= 90 && v <= 97) {
            // Bright colours follow the eight normal ones: 31 gives index 1 and 91 gives index 9.
            st.Fg = uint32_t(v - 90 + 8);
        } else if (v >= 100 && v <= 107) {
            st.Bg = uint32_t(v - 100 + 8);
        } else if (v == 38 || v == 48) {
            // 38 and 48 take further parameters: "38;5;208" is palette index 208, "38;2;255;128;0"
            // a direct colour. Moving k past them keeps the 5 or the 208 from being read as codes
            // of their own.
            uint32_t& c = v == 38 ? st.Fg : st.Bg;
            if (k + 2 < p.size() && p[k + 1] == 5) {
                c = uint32_t(std::min(p[k + 2], 255));
                k += 2;
            } else if (k + 4 < p.size() && p[k + 1] == 2) {
                c = Rgb(p[k + 2], p[k + 3], p[k + 4]);
                k += 4;
            } else {
                // Codes before this point have already taken effect and stay.
                break; // incomplete: the rest cannot be read
            }
        }
    }
}
