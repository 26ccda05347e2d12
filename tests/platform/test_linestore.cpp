// The line model of the log view and the staging store, checked against a
// plain-text reference that applies each rule to the whole text.
#include "logmodel/KvLineStore.h"

#include "support/KvPrint.h"
#include <QRandomGenerator>
#include <QStringList>

#include <gtest/gtest.h>

namespace {
// The one line break the model knows. A lone CR or LF is ordinary text, so "a\rb\nc" is a single
// line, and in "a\r\r\nb" the first line keeps its last CR.
const QString CRLF = QStringLiteral("\r\n");

// The rules applied literally to one string.
struct TRefText {
    // The whole state: each call splits the text again and nothing is cached. That is slow on long
    // texts, but no bookkeeping of lines can go wrong here as it could in the store.
    QString Text;
    // Gives one segment more than there are breaks, so the list has at least one item, even for an
    // empty text, and back() below always has something to return.
    QStringList Segs() const { return Text.split(CRLF); }
    // An empty last segment is the place after a closing break, not a line: "" counts 0, "\r\n"
    // counts 1 and "abc\r\n\r\n" counts 2. Segment indexes can therefore reach one past the last
    // counted line.
    qsizetype Count() const {
        QStringList s = Segs();
        return s.size() - (s.back().isEmpty() ? 1 : 0);
    }
    QString Line(qsizetype i) const {
        QStringList s = Segs();
        return i >= 0 && i < s.size() ? s[i] : QString();
    }
    void Put(qsizetype i, const QString& t) {
        if (Text.isEmpty() && (i == 0 || i == -1)) {
            Text = t;
            return;
        }
        QStringList s = Segs();
        if (i < 0 || i >= s.size())
            return;
        s[i] = t;
        Text = s.join(CRLF);
    }
    void Add(const QString& t) {
        // The text keeps its form. If it is empty or ends in a break, the new line is closed with
        // a break as well; if its last line is open, the break goes before `t` and the new line
        // stays open. So "abc" plus "" becomes "abc\r\n", and another "" makes it "abc\r\n\r\n".
        if (Text.isEmpty() || Text.endsWith(CRLF))
            Text += t + CRLF;
        else
            Text += CRLF + t;
    }
    void Delete(qsizetype i) {
        QStringList s = Segs();
        if (i < 0 || i >= s.size())
            return;
        if (s.size() == 1) {
            Text.clear();
            return;
        }
        s.removeAt(i);
        Text = s.join(CRLF);
    }
    // Works on the ends of the whole text, not of each line: every unit up to 32 goes, breaks and
    // control characters included, while blanks next to inner breaks stay. " a \r\n b" becomes "a
    // \r\n b", and a text of blanks alone becomes empty.
    void Trim() {
        qsizetype a = 0, b = Text.size();
        while (a < b && Text[a].unicode() <= 32)
            ++a;
        while (b > a && Text[b - 1].unicode() <= 32)
            --b;
        Text = Text.mid(a, b - a);
    }
};

// Compares every line, so its cost grows with the text. An ASSERT that fails here leaves only this
// helper; the calling test goes on with its next step.
void ExpectSame(const TKvLineStore& st, const TRefText& ref, const QString& where) {
    ASSERT_EQ(st.Text(), ref.Text) << where.toStdString();
    ASSERT_EQ(st.Count(), ref.Count()) << where.toStdString();
    ASSERT_EQ(st.TextLength(), ref.Text.size());
    const QStringList segs = ref.Segs();
    // Starts at -1 and runs to one past the last segment, so that both indexes just outside the
    // text are seen to give an empty string.
    for (qsizetype i = -1; i <= segs.size(); ++i)
        ASSERT_EQ(st.Line(i), i >= 0 && i < segs.size() ? segs[i] : QString())
            << where.toStdString() << " line " << i;
}
} // namespace

TEST(LineStore, CountAndLinesFollowTheRules) {
    struct Case {
        const char* text;
        qsizetype count;
        QStringList lines;
    } cases[] = {
        {"", 0, {}},
        {"abc", 1, {"abc"}},
        {"abc\r\n", 1, {"abc"}},
        {"abc\r\n\r\n", 2, {"abc", ""}},
        {"\r\n", 1, {""}},
        {"a\rb\nc", 1, {"a\rb\nc"}},
        {"a\r\nb", 2, {"a", "b"}},
        {"a\r\r\nb", 2, {"a\r", "b"}},
    };
    for (const Case& c : cases) {
        TKvLineStore st;
        st.SetText(QString::fromLatin1(c.text));
        EXPECT_EQ(st.Count(), c.count) << c.text;
        for (qsizetype i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(st.Line(i), c.lines[i]) << c.text;
        EXPECT_EQ(st.Text(), QString::fromLatin1(c.text));
    }
}

TEST(LineStore, EditsTable) {
    struct Case {
        const char* start;
        char op; // p put, a add, d delete, t trim, x append to line
        int line;
        const char* arg;
        const char* result;
    } cases[] = {
        {"", 'p', -1, "t", "t"},
        {"", 'p', 0, "x\r\ny", "x\r\ny"},
        {"abc\r\n", 'p', 0, "x", "x\r\n"},
        {"a\r\nb", 'p', 0, "1\r\n2", "1\r\n2\r\nb"},
        {"", 'a', 0, "t", "t\r\n"},
        {"abc", 'a', 0, "t", "abc\r\nt"},
        {"abc\r\n", 'a', 0, "t", "abc\r\nt\r\n"},
        {"abc", 'a', 0, "", "abc\r\n"},
        {"abc\r\n", 'a', 0, "", "abc\r\n\r\n"},
        {"a\r\nb\r\nc", 'd', 1, "", "a\r\nc"},
        {"a\r\nb", 'd', 1, "", "a"},
        {"a", 'd', 0, "", ""},
        {" \t\r\n a \r\n b\r\n\r\n \x01", 't', 0, "", "a \r\n b"},
        {"\r\n\r\n", 't', 0, "", ""},
        {"ab", 'x', 0, "cd\r\nef", "abcd\r\nef"},
        {"ab\r\ncd", 'x', 0, "!", "ab!\r\ncd"},
        {"", 'x', -1, "q", "q"},
    };
    for (const Case& c : cases) {
        TKvLineStore st;
        st.SetText(QString::fromLatin1(c.start));
        QString arg = QString::fromLatin1(c.arg);
        switch (c.op) {
        case 'p':
            st.PutLine(c.line, arg);
            break;
        case 'a':
            st.Add(arg);
            break;
        case 'd':
            st.DeleteLine(c.line);
            break;
        case 't':
            st.Trim();
            break;
        case 'x':
            st.AppendToLine(c.line, arg);
            break;
        }
        EXPECT_EQ(st.Text(), QString::fromLatin1(c.result))
            << c.start << " " << c.op << " " << c.arg;
    }
}

// Random edits, many lines (several groups), Latin-1 and wide characters:
// the store must always hold exactly what the reference holds.
TEST(LineStore, RandomEditsMatchReference) {
    // A fixed seed gives the same edits on every run, so a failure named by its round and step can
    // be repeated. An added or removed draw shifts all the edits that follow.
    QRandomGenerator rng(20261215);
    // U+FFFD takes a byte in a narrow group and U+0081 never does.
    const QString alphabet = QStringLiteral("ab \t\r\n\x01\u00E9\u4E2D\uFFFD\u0081\u0080");
    // Draws up to `maxLen` items; one in eight is a whole break, so the result can be longer than
    // `maxLen`. The alphabet also holds CR and LF singly: an LF appended to a line that ends in CR
    // makes a new break across two edits, which the reference finds because it splits the joined
    // text again.
    auto randomText = [&](int maxLen) {
        QString t;
        int len = int(rng.bounded(maxLen + 1));
        for (int k = 0; k < len; ++k) {
            if (rng.bounded(8) == 0)
                t += CRLF;
            else
                t += alphabet[int(rng.bounded(int(alphabet.size())))];
        }
        return t;
    };
    for (int round = 0; round < 4; ++round) {
        TKvLineStore st;
        TRefText ref;
        // The last round uses longer texts, up to 200 items against 12, and takes fewer steps, as
        // the reference splits its whole text at each one.
        const int steps = round == 3 ? 400 : 2000;
        for (int step = 0; step < steps; ++step) {
            int op = int(rng.bounded(100));
            qsizetype n = ref.Segs().size();
            // From -1 to n - 1: the index before the text and the empty segment after a closing
            // break are both drawn.
            qsizetype i = qsizetype(rng.bounded(int(n + 1))) - 1;
            QString t = randomText(round == 3 ? 200 : 12);
            if (op < 55) {
                st.Add(t);
                ref.Add(t);
            } else if (op < 70) {
                st.PutLine(i, t);
                ref.Put(i, t);
            } else if (op < 82) {
                st.AppendToLine(i, t);
                if (i < 0 && ref.Text.isEmpty())
                    i = 0;
                if (i >= 0 && i < n)
                    ref.Put(i, ref.Line(i) + t);
            } else if (op < 92) {
                st.DeleteLine(i);
                ref.Delete(i);
            } else if (op < 97) {
                st.Trim();
                ref.Trim();
            } else {
                qsizetype from = rng.bounded(int(ref.Text.size() + 1));
                // The end may lie up to 39 past the start and so beyond the text, where the
                // reference's mid() cuts it off. The store's Mid takes an end offset, QString's a
                // length, hence the subtraction.
                qsizetype to = from + rng.bounded(40);
                ASSERT_EQ(st.Mid(from, to), ref.Text.mid(from, to - from));
                qsizetype line, col;
                st.PositionOf(from, line, col);
                // An offset between the CR and the LF of a break maps to the line's end.
                qsizetype back = st.OffsetOf(line, col);
                ASSERT_TRUE(back == from || (back + 1 == from && ref.Text.mid(back, 2) == CRLF));
            }
            // The full comparison is costly, so it is made every 50 steps and at each of the last
            // 49. A difference that arises in between stays in the text and is normally seen at
            // the next comparison.
            if (step % 50 == 0 || step > steps - 50)
                ExpectSame(st, ref, QStringLiteral("round %1 step %2").arg(round).arg(step));
        }
        ExpectSame(st, ref, QStringLiteral("end"));
    }
}

TEST(LineStore, LongLineGrowsByAppending) {
    TKvLineStore st;
    QString chunk(4096, QLatin1Char('x'));
    for (int k = 0; k < 512; ++k)
        st.AppendToLine(st.Count() - 1, chunk);
    EXPECT_EQ(st.Count(), 1);
    EXPECT_EQ(st.LineLength(0), 4096 * 512);
    // About a byte a character for Latin-1 text.
    EXPECT_LE(st.ByteSize(), qsizetype(4096 * 512 * 2 + 65536));
}

namespace {
// A block of `lines`, built through an arena as the display thread builds it.
std::unique_ptr<TKvLineBlock> MakeBlock(const QStringList& lines, TKvLineArena* arena,
                                        size_t expect = 0) {
    // The flag given with each line says whether it holds a CR and so might hold a break. Finish()
    // comes after the last line and before the block is handed on.
    auto block = std::make_unique<TKvLineBlock>(expect, arena);
    for (const QString& l : lines)
        block->AddLine(l, l.contains(QLatin1Char('\r')));
    block->Finish();
    return block;
}
} // namespace

// A block added whole is the same as adding its lines joined by CR LF, in each
// state of the text, small (copied) or large (linked), narrow or wide; the
// store then takes every further edit as before.
TEST(LineStore, BlocksAddLikeTheirJoinedText) {
    TKvLineArena arena;
    QRandomGenerator rng(77);
    auto lines = [&](int count, bool wide, bool breaks) {
        QStringList out;
        for (int k = 0; k < count; ++k) {
            QString l = QStringLiteral("%1 41 42 43   ABC").arg(k);
            if (wide && k % 9 == 5)
                l += QChar(0xFFFD);
            if (wide && k % 97 == 6)
                l += QChar(k % 2 ? 0x4E2D : 0x81);
            if (breaks && k % 50 == 7)
                l += QStringLiteral("x\r\ny");
            out << l;
        }
        return out;
    };
    struct TCase {
        const char* Name;
        QString Before; // text before the block
        int Lines;
        bool Wide, Breaks;
    };
    const TCase cases[] = {
        {"empty, small", QString(), 3, false, false},
        {"empty, large", QString(), 5000, false, false},
        {"after a break, large wide", QStringLiteral("a\r\n"), 5000, true, false},
        {"open last line, large", QStringLiteral("a\r\nopen"), 5000, false, true},
        {"open last line, small wide", QStringLiteral("open"), 4, true, true},
        {"several groups", QStringLiteral("x\r\n"), 70000, true, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QStringList ls = lines(c.Lines, c.Wide, c.Breaks);
        TKvLineStore st;
        TRefText ref;
        st.SetText(c.Before);
        ref.Text = c.Before;
        st.Add(MakeBlock(ls, &arena));
        ref.Add(ls.join(CRLF));
        ExpectSame(st, ref, QStringLiteral("block"));
        // Edits across linked groups: replace, append, delete, add behind.
        // The reference splits its whole text for each edit: fewer on long texts.
        const int steps = c.Lines > 10000 ? 24 : 200;
        for (int step = 0; step < steps; ++step) {
            const qsizetype n = ref.Segs().size();
            const qsizetype i = qsizetype(rng.bounded(int(n)));
            // Every third text is wide. As 3 and 4 have no common factor, each kind of edit that
            // takes a text meets both sorts within 12 steps: step 0 puts a wide one, step 3 adds
            // one and step 9 appends one.
            const QString t =
                step % 3 ? QStringLiteral("edit%1").arg(step) : QStringLiteral("\u4E2D");
            switch (step % 4) {
            case 0:
                st.PutLine(i, t);
                ref.Put(i, t);
                break;
            case 1:
                // Goes to the last segment, which is the empty one when the text ends in a break;
                // the appended text then becomes a new open last line.
                st.AppendToLine(n - 1, t);
                ref.Put(n - 1, ref.Line(n - 1) + t);
                break;
            case 2:
                st.DeleteLine(i);
                ref.Delete(i);
                break;
            default:
                st.Add(t);
                ref.Add(t);
            }
        }
        ExpectSame(st, ref, QStringLiteral("edits"));
        // A second block behind the edits.
        st.Add(MakeBlock(ls, &arena, 4096));
        ref.Add(ls.join(CRLF));
        ExpectSame(st, ref, QStringLiteral("second block"));
    }
}

TEST(LineStore, BlockLinesReadBackBeforeTheStoreTakesThem) {
    TKvLineArena arena;
    const QStringList ls = {QStringLiteral("plain"), QStringLiteral("wide \u4E2D"), QString(),
                            QStringLiteral("two\r\nlines")};
    auto block = MakeBlock(ls, &arena);
    // Four entries make five lines, because the last entry holds a break of its own.
    ASSERT_EQ(block->Count(), 5);
    EXPECT_EQ(block->Line(0), QStringLiteral("plain"));
    EXPECT_EQ(block->Line(1), QStringLiteral("wide \u4E2D"));
    EXPECT_EQ(block->Line(2), QString());
    EXPECT_EQ(block->Line(3), QStringLiteral("two"));
    EXPECT_EQ(block->Line(4), QStringLiteral("lines"));
    EXPECT_EQ(block->Line(5), QString());
    // Breaks between lines count, with none after the last: 5 + 6 + 0 + 10 characters and three
    // joining breaks make 27.
    EXPECT_EQ(block->TextLength(), ls.join(CRLF).size());
}

// Lines of a flood held in arena chunks: about a byte a character, the
// replacement characters of undecodable input included,
// and chunks are given back when the store lets go of them.
TEST(LineStore, ArenaBlocksCostAboutTheirCharacters) {
    qsizetype chars = 0;
    TKvLineStore st;
    {
        // The arena ends with this scope while the store lives on, so the lines the store took
        // must stay valid without the arena they were built in.
        TKvLineArena arena;
        for (int b = 0; b < 200; ++b) {
            QStringList ls;
            for (int k = 0; k < 1000; ++k)
                ls << QStringLiteral("41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50   AB\uFFFDD");
            // The 2 is for the break that closes each block: the first goes into an empty text and
            // the others follow a closing break. A line has 54 characters, or 56 with its break.
            chars += ls.join(CRLF).size() + 2;
            st.Add(MakeBlock(ls, &arena, 140 * 1024));
        }
    }
    EXPECT_EQ(st.Count(), 200000);
    // Storing two bytes a character would give about 2, so the limit of 1.1 fails as soon as the
    // U+FFFD in each line makes the text wide.
    EXPECT_LE(double(st.ByteSize()) / double(chars), 1.1);
    st.Clear();
    EXPECT_EQ(st.Count(), 0);
}

// A flood of short lines: each costs its characters and little more, whether
// the lines come one at a time or many in a chunk; and every line reads back.
TEST(LineStore, ShortLinesCostLittleBeyondTheirCharacters) {
    constexpr qsizetype kLines = 400000;
    const QString line = QStringLiteral("ab12z");
    QString chunk;
    for (int k = 0; k < 500; ++k)
        chunk += line + CRLF;
    for (const bool inChunks : {false, true}) {
        SCOPED_TRACE(inChunks ? "chunks" : "one at a time");
        TKvLineStore st;
        if (inChunks) {
            // As the log of text without prefixes takes it: trimmed after each chunk.
            for (qsizetype k = 0; k < kLines; k += 500) {
                // The chunk ends in a break, so it is put into the empty text as it is. Trimming
                // then leaves the last line open, and the next Add puts one break before its
                // chunk. Without the trim, each later Add would bring an extra empty line and the
                // count below would not hold.
                if (st.IsEmpty())
                    st.AppendToLine(0, chunk);
                else
                    st.Add(chunk);
                st.Trim();
            }
        } else {
            for (qsizetype k = 0; k < kLines; ++k)
                st.Add(line);
        }
        ASSERT_EQ(st.Count(), kLines);
        const double perLine = double(st.ByteSize()) / double(kLines);
        // At most 21 bytes for a line of five characters, everything the store keeps about the
        // line included.
        EXPECT_LE(perLine, double(line.size()) + 16.0);
        for (const qsizetype i : {qsizetype(0), kLines / 3, kLines - 1})
            EXPECT_EQ(st.Line(i), line) << i;
    }
}

namespace {
// Text with a style for each character, as lines, the rules applied literally.
struct TStyledRef {
    struct TSeg {
        QString Text;
        // One style id for each character of Text, so both have the same length. Breaks lie
        // between segments and have no style here.
        std::vector<int> Styles;
    };
    // Holds at least one segment at all times: Delete empties the last one left instead of
    // removing it, and DropFront stops before it. The calls of back() rely on this.
    std::vector<TSeg> Segs{TSeg{}};

    // `styles` has an entry for every unit of `t`, the two of each break included; those two are
    // skipped. "a\r\nb" with 1, 1, 1, 2 gives "a" with 1 and "b" with 2.
    static std::vector<TSeg> Split(const QString& t, const std::vector<int>& styles) {
        std::vector<TSeg> out(1);
        for (qsizetype k = 0; k < t.size(); ++k) {
            if (t[k] == u'\r' && k + 1 < t.size() && t[k + 1] == u'\n') {
                out.emplace_back();
                ++k;
                continue;
            }
            out.back().Text += t[k];
            out.back().Styles.push_back(styles[size_t(k)]);
        }
        return out;
    }
    bool Empty() const { return Segs.size() == 1 && Segs[0].Text.isEmpty(); }
    void Add(const QString& t, const std::vector<int>& st) {
        std::vector<TSeg> p = Split(t, st);
        // An empty last segment is the place where the next line goes: it is filled, and a new
        // empty one behind it stands for the closing break. Otherwise the new segments follow and
        // the last stays open.
        if (Empty() || Segs.back().Text.isEmpty()) {
            Segs.back() = p[0];
            Segs.insert(Segs.end(), p.begin() + 1, p.end());
            Segs.emplace_back();
        } else {
            Segs.insert(Segs.end(), p.begin(), p.end());
        }
    }
    void Put(qsizetype i, const QString& t, const std::vector<int>& st, bool append) {
        if (i < 0 && Empty())
            i = 0;
        if (i < 0 || i >= qsizetype(Segs.size()))
            return;
        std::vector<TSeg> p = Split(t, st);
        // Only the first piece joins the old line, whose text and styles go in front; the pieces
        // after a break become lines of their own behind it.
        if (append) {
            p[0].Text.prepend(Segs[size_t(i)].Text);
            p[0].Styles.insert(p[0].Styles.begin(), Segs[size_t(i)].Styles.begin(),
                               Segs[size_t(i)].Styles.end());
        }
        Segs[size_t(i)] = p[0];
        Segs.insert(Segs.begin() + i + 1, p.begin() + 1, p.end());
    }
    void Delete(qsizetype i) {
        if (i < 0 || i >= qsizetype(Segs.size()))
            return;
        if (Segs.size() == 1)
            Segs[0] = TSeg{};
        else
            Segs.erase(Segs.begin() + i);
    }
    void Trim() {
        QString t;
        std::vector<int> st;
        for (size_t k = 0; k < Segs.size(); ++k) {
            if (k) {
                t += QStringLiteral("\r\n");
                // Two entries for the break keep offsets in the text and in the styles equal, so
                // one pair of bounds cuts both. Their value does not matter, as Split skips them.
                st.insert(st.end(), {0, 0});
            }
            t += Segs[k].Text;
            st.insert(st.end(), Segs[k].Styles.begin(), Segs[k].Styles.end());
        }
        qsizetype a = 0, b = t.size();
        while (a < b && t[a].unicode() <= 32)
            ++a;
        while (b > a && t[b - 1].unicode() <= 32)
            --b;
        Segs = Split(t.mid(a, b - a), std::vector<int>(st.begin() + a, st.begin() + b));
    }
    void DropFront(qsizetype n) {
        // The last segment always stays: with three segments, a drop of 5 takes two.
        n = std::min(n, qsizetype(Segs.size()) - 1);
        if (n > 0)
            Segs.erase(Segs.begin(), Segs.begin() + n);
    }
};

// The id travels in the foreground colour, from which Expand reads it back; 0 leaves the default
// style.
TKvTextStyle TestStyle(int id) {
    TKvTextStyle s;
    if (id)
        s.Fg = uint32_t(id);
    return s;
}

// The style of each of `n` characters from spans that start at `from`.
std::vector<int> Expand(const std::vector<TKvStyleSpan>& spans, qsizetype from, qsizetype n) {
    // Characters before the first span keep 0, the default. Span starts count from the start of
    // the line, not of the part: with `from` 2 and `n` 3, style 1 at 0 and style 2 at 3 give 1, 2,
    // 2.
    std::vector<int> out(size_t(n), 0);
    for (size_t k = 0; k < spans.size(); ++k) {
        // A span has no length of its own: it lasts until the next one starts, and the last one to
        // the end of the part asked for.
        const qsizetype end = k + 1 < spans.size() ? spans[k + 1].Start : from + n;
        const int id = spans[k].Style.IsDefault() ? 0 : int(spans[k].Style.Fg);
        for (qsizetype c = spans[k].Start; c < end; ++c)
            if (c >= from && c < from + n)
                out[size_t(c - from)] = id;
    }
    return out;
}
} // namespace

// Styled text through every kind of edit, in several groups: each line must
// keep exactly the style of each of its characters.
TEST(LineStore, StyledEditsMatchReference) {
    QRandomGenerator rng(20270103);
    // No lone CR or LF here, unlike in the test without styles: this reference keeps its lines
    // apart and would not notice a break formed where two edits meet.
    const QString alphabet = QStringLiteral("ab \t\x01\u00E9\u4E2D\u0080");
    for (int round = 0; round < 4; ++round) {
        TKvLineStore st;
        TStyledRef ref;
        const int steps = round == 2 ? 300 : round == 3 ? 120 : 800;
        if (round == 3) {
            // Past a group's count of lines: the edits below cross groups.
            QString bulk;
            for (int k = 0; k < 66000; ++k)
                bulk += QStringLiteral("x\r\n");
            // Add closes the text with a break of its own; the one taken off here would otherwise
            // leave an extra empty line.
            bulk.chop(2);
            st.Add(bulk);
            ref.Add(bulk, std::vector<int>(size_t(bulk.size()), 0));
        }
        for (int step = 0; step < steps; ++step) {
            // A text, its spans and the style of each character.
            QString t;
            std::vector<TKvStyleSpan> spans;
            std::vector<int> styles;
            const int len = int(rng.bounded(round == 2 ? 300 : 14));
            int current = 0;
            for (int k = 0; k < len; ++k) {
                // A new span may repeat the style before it. `current` also lasts across breaks,
                // so a line can begin in a style whose span started on an earlier line, and the
                // store has to carry it over.
                if (rng.bounded(4) == 0) {
                    current = int(rng.bounded(4));
                    spans.push_back({t.size(), TestStyle(current)});
                }
                if (rng.bounded(7) == 0) {
                    t += QStringLiteral("\r\n");
                    styles.insert(styles.end(), {current, current});
                } else {
                    t += alphabet[int(rng.bounded(int(alphabet.size())))];
                    styles.push_back(current);
                }
            }
            const qsizetype n = qsizetype(ref.Segs.size());
            qsizetype i = qsizetype(rng.bounded(int(n + 1))) - 1;
            // Half of the edits go to the last 600 segments, within the stretch near the end that
            // is compared below.
            if (round == 3 && rng.bounded(2) == 0)
                i = std::max<qsizetype>(0, n - 1 - qsizetype(rng.bounded(600)));
            const int op = int(rng.bounded(100));
            if (op < 45) {
                st.Add(t, spans);
                ref.Add(t, styles);
            } else if (op < 60) {
                st.PutLine(i, t, spans);
                ref.Put(i, t, styles, false);
            } else if (op < 80) {
                st.AppendToLine(i, t, spans);
                ref.Put(i, t, styles, true);
            } else if (op < 88) {
                st.DeleteLine(i);
                ref.Delete(i);
            } else if (op < 94) {
                st.Trim();
                ref.Trim();
            } else {
                const qsizetype drop = qsizetype(rng.bounded(4));
                st.DropFront(drop);
                ref.DropFront(drop);
            }
            // The number of segments is cheap to get and is checked after every edit, so a lost or
            // extra line shows at the very step that caused it.
            ASSERT_EQ(st.SegmentCount(), qsizetype(ref.Segs.size())) << step;
            // Every line now and then and at the end; in the long text the
            // lines past the first group's.
            if (step % 16 != 0 && step < steps - 8)
                continue;
            const qsizetype low = round == 3 ? std::max<qsizetype>(0, n - 1200) : 0;
            for (qsizetype k = low; k < qsizetype(ref.Segs.size()); ++k) {
                const TStyledRef::TSeg& seg = ref.Segs[size_t(k)];
                ASSERT_EQ(st.Line(k), seg.Text) << "round " << round << " step " << step;
                std::vector<TKvStyleSpan> got;
                st.LineStyles(k, got);
                ASSERT_EQ(Expand(got, 0, seg.Text.size()), seg.Styles)
                    << "round " << round << " step " << step << " line " << k;
                // A part of the line gives the styles of that part.
                const qsizetype from = qsizetype(rng.bounded(int(seg.Text.size() + 1)));
                const qsizetype to = from + qsizetype(rng.bounded(8));
                got.clear();
                st.LineStyles(k, got, from, to);
                // `to` may lie up to 7 past the end of the line, so the part is cut there: in a
                // line of 5, from 4 to 9 leaves one character. `from` is at most the line's
                // length, so the part is never negative.
                const qsizetype part = std::min(to, seg.Text.size()) - from;
                ASSERT_EQ(
                    Expand(got, from, part),
                    std::vector<int>(seg.Styles.begin() + from, seg.Styles.begin() + from + part));
            }
        }
    }
    // Text without styles costs no runs.
    TKvLineStore plain;
    // Both calls leave the spans out, and the append changes a line inside the text, so neither
    // way of editing may leave runs in a group.
    plain.Add(QStringLiteral("a\r\nb"));
    plain.AppendToLine(0, QStringLiteral("c"));
    for (size_t k = 0; k < plain.GroupCount(); ++k)
        EXPECT_TRUE(plain.GroupAt(k).Runs.empty());
}
