// Finding text in the log store: the rules of a match, searching both ways
// with wrap-around, lines at the edges of the store's groups, wide groups,
// and counting while the text grows or changes.
#include "logmodel/KvLogSearch.h"
#include "support/KvPrint.h"

#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <memory>

// Builds small and large line stores and checks that searching, counting and marking a single line
// agree about where the matches are. A query holds the text and its options and is shared with a
// scan, which steps from a position to one match, or with a counter, which steps through the store
// for a total and for the number of a target match. Both are started with the query first and then
// stepped until they report an end; the helpers run these loops. When the store changes under a
// counter, its lowest changed line is taken and handed to the counter before the count goes on.
void PrintTo(const TKvFindMatch& m, std::ostream* os) {
    *os << "(line " << m.Line << ", col " << m.Col << ", length " << m.Length << ")";
}

namespace {
// Nothing here checks the text, so a faulty expression or an empty text still gives a query
// object; callers that care ask IsValid(). The result is shared because scans and counters are
// started with a shared pointer.
std::shared_ptr<const TKvFindQuery> Query(const QString& text, bool matchCase = false,
                                          bool words = false, bool regex = false) {
    TKvFindOptions o;
    o.MatchCase = matchCase;
    o.WholeWords = words;
    o.Regex = regex;
    return std::make_shared<TKvFindQuery>(text, o);
}

// Repeats Step() until the state is no longer Running, so a search cut into pieces looks like one
// call. The callback answers false each time; the loop relies on Step() reaching an end by itself.
TKvFindScan::TState Run(TKvFindScan& scan, const TKvLineStore& s) {
    TKvFindScan::TState st;
    while ((st = scan.Step(s, [] { return false; })) == TKvFindScan::Running) {
    }
    return st;
}

// Uses a fresh scan per call, so no position carries over from an earlier search. Any end other
// than Found gives a default match, which compares equal to the {} in the tables. The wrapped flag
// is written whether or not something was found.
TKvFindMatch Find(const TKvLineStore& s, std::shared_ptr<const TKvFindQuery> q, TKvTextPos from,
                  bool backward, bool* wrapped = nullptr) {
    TKvFindScan scan;
    scan.Start(std::move(q), from, backward);
    const TKvFindScan::TState st = Run(scan, s);
    if (wrapped)
        *wrapped = scan.Wrapped();
    return st == TKvFindScan::Found ? scan.Match() : TKvFindMatch();
}

// Every match of the store, one scan.
std::vector<TKvFindMatch> All(const TKvLineStore& s, const TKvFindQuery& q) {
    // Calls the query's own Scan over all lines, without the stepping scan or the counter, and so
    // gives a list to hold those two against. The callback returns true to go on to the next
    // match. Order matters, since the lists are compared element by element.
    std::vector<TKvFindMatch> out;
    q.Scan(s, 0, 0, s.SegmentCount(), [&](qsizetype line, qsizetype col, qsizetype len) {
        out.push_back({line, col, len});
        return true;
    });
    return out;
}

// Needs a counter already started. It may be called again after TextChanged(), and then steps the
// same counter on to a new total.
qsizetype Count(TKvMatchCounter& c, const TKvLineStore& s) {
    while (!c.Step(s, [] { return false; })) {
    }
    return c.Total(s);
}
} // namespace

// Each row is one search in a store of its own. The start position decides by where a match
// begins: from column 1 in "hit hit" the match at 0 is passed over and 4 is found, while backwards
// from column 6 in "hit a hit" the match at 6 itself is left out and 0 is found. Matches are laid
// out from the start of the line, so "aa" in "aaaa" lies at 0 and 2, and a search from 1 gives 2,
// not 1. A lone match is found again by wrapping.
TEST(LogSearch, RulesOfAMatchAsATable) {
    struct Case {
        const char* name;
        QStringList lines;
        QString text;
        bool matchCase, words, regex;
        TKvTextPos from;
        bool backward;
        // A row with {} here expects the default match that Find() returns when nothing is found.
        TKvFindMatch want; // Line < 0: no match
        bool wrapped;
    } cases[] = {
        {"case ignored",
         {"alpha Beta", "gamma beta"},
         "beta",
         false,
         false,
         false,
         {0, 0},
         false,
         {0, 6, 4},
         false},
        {"case kept",
         {"alpha Beta", "gamma beta"},
         "beta",
         true,
         false,
         false,
         {0, 0},
         false,
         {1, 6, 4},
         false},
        {"Latin-1 case",
         {"x ÄPFEL"},
         "äpfel",
         false,
         false,
         false,
         {0, 0},
         false,
         {0, 2, 5},
         false},
        {"micro sign and Greek mu",
         {"12 µs"},
         "Μs",
         false,
         false,
         false,
         {0, 0},
         false,
         {0, 3, 2},
         false},
        {"inside a word",
         {"betamax beta"},
         "beta",
         false,
         false,
         false,
         {0, 0},
         false,
         {0, 0, 4},
         false},
        {"whole word",
         {"betamax beta"},
         "beta",
         false,
         true,
         false,
         {0, 0},
         false,
         {0, 8, 4},
         false},
        {"underscore joins words",
         {"x_beta beta_ beta"},
         "beta",
         false,
         true,
         false,
         {0, 0},
         false,
         {0, 13, 4},
         false},
        {"edges that are no word",
         {"a-5b", "x -5"},
         "-5",
         false,
         true,
         false,
         {0, 0},
         false,
         {1, 2, 2},
         false},
        {"expression",
         {"id 12-3", "id 123-45"},
         "\\d{3}-\\d+",
         false,
         false,
         true,
         {0, 0},
         false,
         {1, 3, 6},
         false},
        {"expression ignores case",
         {"an error here"},
         "ERR(OR)?",
         false,
         false,
         true,
         {0, 0},
         false,
         {0, 3, 5},
         false},
        {"expression keeps case",
         {"an error here"},
         "ERR(OR)?",
         true,
         false,
         true,
         {0, 0},
         false,
         {},
         false},
        {"expression as whole words wraps",
         {"bet beta"},
         "be\\w",
         false,
         true,
         true,
         {0, 1},
         false,
         {0, 0, 3},
         true},
        {"expression anchored to the line",
         {"abc", "xabc"},
         "^abc$",
         false,
         false,
         true,
         {0, 1},
         false,
         {0, 0, 3},
         true},
        {"no empty match", {"abc"}, "x*", false, false, true, {0, 0}, false, {}, false},
        {"forwards wraps at the end",
         {"x hit", "nothing", "y"},
         "hit",
         false,
         false,
         false,
         {2, 0},
         false,
         {0, 2, 3},
         true},
        {"forwards from inside a match",
         {"hit hit"},
         "hit",
         false,
         false,
         false,
         {0, 1},
         false,
         {0, 4, 3},
         false},
        {"backwards to the line before",
         {"hit a hit", "b"},
         "hit",
         false,
         false,
         false,
         {1, 0},
         true,
         {0, 6, 3},
         false},
        {"backwards in the line",
         {"hit a hit", "b"},
         "hit",
         false,
         false,
         false,
         {0, 6},
         true,
         {0, 0, 3},
         false},
        {"backwards wraps at the start",
         {"a", "hit", "b"},
         "hit",
         false,
         false,
         false,
         {0, 0},
         true,
         {1, 0, 3},
         true},
        {"backwards wraps to the same line",
         {"hit x hit"},
         "hit",
         false,
         false,
         false,
         {0, 0},
         true,
         {0, 6, 3},
         true},
        {"one match found again",
         {"a hit b"},
         "hit",
         false,
         false,
         false,
         {0, 5},
         false,
         {0, 2, 3},
         true},
        {"matches do not overlap",
         {"aaaa"},
         "aa",
         false,
         false,
         false,
         {0, 1},
         false,
         {0, 2, 2},
         false},
        {"never across a line break",
         {"xa", "bx"},
         "ab",
         false,
         false,
         false,
         {0, 0},
         false,
         {},
         false},
        {"line after a false start",
         {"xa", "bx", "ab"},
         "ab",
         false,
         false,
         false,
         {0, 0},
         false,
         {2, 0, 2},
         false},
        {"wide text",
         {"温度 25℃", "湿度 40%"},
         "湿度",
         false,
         false,
         false,
         {0, 0},
         false,
         {1, 0, 2},
         false},
        {"wide text as whole words",
         {"温度计 温度"},
         "温度",
         false,
         true,
         false,
         {0, 0},
         false,
         {0, 4, 2},
         false},
        {"Latin text in a wide line",
         {"温度 Temp", "x TEMP"},
         "temp",
         false,
         false,
         false,
         {0, 4},
         false,
         {1, 2, 4},
         false},
        {"replacement character",
         {"ab\uFFFDc"},
         "\uFFFDc",
         true,
         false,
         false,
         {0, 0},
         false,
         {0, 2, 2},
         false},
        {"a character no byte stands for",
         {"ab\u0081c", "abc"},
         "\u0081c",
         true,
         false,
         false,
         {0, 0},
         false,
         {0, 2, 2},
         false},
        {"not there", {"abc"}, "zzz", false, false, false, {0, 0}, false, {}, false},
        {"past the end", {"hit", "x"}, "hit", false, false, false, {9, 0}, false, {0, 0, 3}, true},
    };
    for (const Case& c : cases) {
        TKvLineStore s;
        // The lines are joined with CR LF and split again by the store, so the line numbers in the
        // table are indexes into the row's list.
        s.SetText(c.lines.join(QStringLiteral("\r\n")));
        bool wrapped = false;
        const TKvFindMatch got =
            Find(s, Query(c.text, c.matchCase, c.words, c.regex), c.from, c.backward, &wrapped);
        EXPECT_EQ(got, c.want) << c.name;
        // Without a match the wrapped flag is not compared, so its value in the rows that expect
        // none has no effect.
        if (got.Found()) {
            EXPECT_EQ(wrapped, c.wrapped) << c.name;
        }
    }
}

// The matches marked in a line on screen are those a search of the store
// finds, in one-byte and in wide groups.
TEST(LogSearch, ALineOnItsOwnMatchesAsInTheStore) {
    // Every line holds a match under all four settings, which the check for a non-empty list below
    // depends on. In the first line "beta" lies at 0, 5, 11 and 16; as whole words the one at 5
    // drops out, because the underscore after it counts as part of the word, while the hyphen
    // before 16 does not. In the last line the expression also takes the five characters from
    // column 0, with U+FFFD as its optional one.
    const QStringList lines = {"Beta beta_ BETA-beta", "温度 beta 温度bet", "b\uFFFDeta beta"};
    for (bool words : {false, true}) {
        for (bool regex : {false, true}) {
            const auto q = Query(regex ? QStringLiteral("b.?eta") : QStringLiteral("beta"), false,
                                 words, regex);
            for (const QString& line : lines) {
                TKvLineStore s;
                s.SetText(line);
                std::vector<TKvFindMatch> viaLine;
                std::vector<std::pair<qsizetype, qsizetype>> m;
                q->MatchesIn(line, m);
                for (auto [col, len] : m)
                    viaLine.push_back({0, col, len});
                EXPECT_EQ(All(s, *q), viaLine) << line.toStdString() << words << regex;
                // Two empty lists would be equal as well, so this keeps the comparison above from
                // passing with nothing found.
                EXPECT_FALSE(viaLine.empty());
            }
        }
    }
}

TEST(LogSearch, FaultyExpressionFindsNothingAndSaysWhy) {
    const auto q = Query(QStringLiteral("(unclosed"), false, false, true);
    EXPECT_FALSE(q->IsValid());
    EXPECT_FALSE(q->Error().isEmpty());
    TKvLineStore s;
    // The line is the very text of the faulty expression: a search that fell back to plain text
    // would find it and fail the check below.
    s.SetText(u"(unclosed");
    EXPECT_FALSE(Find(s, q, {0, 0}, false).Found());
    // An empty text makes a query invalid too, even without an expression.
    EXPECT_FALSE(Query(QString())->IsValid());
}

// Lines on both sides of the boundary between two groups of the store, and
// a text that would only match if the two lines ran together.
TEST(LogSearch, LinesAtTheEdgesOfTheStoresGroups) {
    TKvLineStore s;
    QString text;
    for (int k = 0; k < 70000; ++k)
        text += QStringLiteral("row %1 of filler\r\n").arg(k);
    // Cutting off the last CR LF leaves the final row as the last line, with no empty line opened
    // after it.
    s.Add(QStringView(text).chopped(2));
    // Has to stop the test on failure, since the next line reads the second group.
    ASSERT_GT(s.GroupCount(), 1u);
    const qsizetype boundary = s.GroupAt(1).FirstSeg; // first line of the second group
    s.PutLine(boundary - 1, u"end of the group: nee");
    s.PutLine(boundary, u"dle at the start");
    EXPECT_FALSE(Find(s, Query(QStringLiteral("needle")), {0, 0}, false).Found());
    // Goes backwards and with case kept, so the pair of half words is tried in the other direction
    // and with the other case setting as well.
    EXPECT_FALSE(Find(s, Query(QStringLiteral("needle"), true), {0, 0}, true).Found());
    s.PutLine(boundary - 1, u"end of the group: needle");
    s.PutLine(boundary, u"needle at the start");
    const auto q = Query(QStringLiteral("needle"));
    // The text before the word, "end of the group: ", is 18 characters long, hence column 18; the
    // match ends at 24, where the next search starts.
    EXPECT_EQ(Find(s, q, {0, 0}, false), (TKvFindMatch{boundary - 1, 18, 6}));
    EXPECT_EQ(Find(s, q, {boundary - 1, 24}, false), (TKvFindMatch{boundary, 0, 6}));
    // A backward search leaves out a match that begins at its start position, so from the first
    // column of the second group it has to step back into the first group.
    EXPECT_EQ(Find(s, q, {boundary, 0}, true), (TKvFindMatch{boundary - 1, 18, 6}));
    // Nothing lies before column 18 of that line, so the search wraps at the start of the store
    // and comes to the last match, the one in the second group.
    EXPECT_EQ(Find(s, q, {boundary - 1, 18}, true), (TKvFindMatch{boundary, 0, 6}));
    TKvMatchCounter c;
    // The second argument is the match whose place in the count is wanted. Places start at 1, so
    // the later of the two matches gets number 2.
    c.Start(q, {boundary, 0, 6});
    EXPECT_EQ(Count(c, s), 2);
    EXPECT_EQ(c.TargetNumber(s), 2);
    // Expressions work in pieces of lines too.
    const auto re = Query(QStringLiteral("^needle"), false, false, true);
    // The anchor holds for each line: "needle" at column 18 of the line before does not count,
    // only the one at column 0.
    EXPECT_EQ(Find(s, re, {0, 0}, false), (TKvFindMatch{boundary, 0, 6}));
    // Column 1 lies inside the match, yet the match begins before it and so is found backwards.
    EXPECT_EQ(Find(s, re, {boundary, 1}, true), (TKvFindMatch{boundary, 0, 6}));
}

// Groups built on another thread and taken whole, one of them wide.
TEST(LogSearch, BlocksTakenWholeAndAWideGroup) {
    TKvLineStore s;
    auto block = std::make_unique<TKvLineBlock>();
    for (int k = 0; k < 3000; ++k)
        block->AddLine(QStringLiteral("41 42 43   ABC row %1").arg(k), false);
    for (int k = 0; k < 3000; ++k)
        block->AddLine(QStringLiteral("温度 %1 ℃").arg(k), false);
    block->AddLine(u"last row MARK");
    // The block is finished before it is handed over; after the move the test no longer owns it.
    block->Finish();
    s.Add(std::move(block));
    ASSERT_GT(s.GroupCount(), 1u);
    EXPECT_EQ(Find(s, Query(QStringLiteral("mark")), {0, 0}, false), (TKvFindMatch{6000, 9, 4}));
    EXPECT_EQ(Find(s, Query(QStringLiteral("2999 ℃")), {0, 0}, false), (TKvFindMatch{5999, 3, 6}));
    // Starting after the wide rows, the search has to pass backwards through all 3000 of them to
    // reach the Latin ones.
    EXPECT_EQ(Find(s, Query(QStringLiteral("row 2999")), {6000, 0}, true),
              (TKvFindMatch{2999, 15, 8}));
    TKvMatchCounter c;
    c.Start(Query(QStringLiteral("℃")));
    EXPECT_EQ(Count(c, s), 3000);
}

TEST(LogSearch, CountAndTheNumberOfAMatch) {
    TKvLineStore s;
    QString text;
    for (int k = 0; k < 40000; ++k)
        text += QStringLiteral("%1 some text to make the piece large %2\r\n")
                    .arg(k % 7 == 0 ? "hit" : "---")
                    .arg(k);
    s.Add(QStringView(text).chopped(2));
    const auto q = Query(QStringLiteral("hit"));
    const std::vector<TKvFindMatch> all = All(s, *q);
    // Rounds up: the rows 0, 7, 14 and so on up to 39998 carry the word, which is 40006 / 7 = 5715
    // of them. The assertion also keeps the indexes below within the list.
    ASSERT_EQ(all.size(), size_t((40000 + 6) / 7));
    // The first two, a middle and the last match, so that a number off by one at either end would
    // show.
    for (size_t k : {size_t(0), size_t(1), all.size() / 2, all.size() - 1}) {
        TKvMatchCounter c;
        c.Start(q, all[k]);
        EXPECT_EQ(Count(c, s), qsizetype(all.size()));
        EXPECT_EQ(c.TargetNumber(s), qsizetype(k + 1)) << k;
    }
    TKvMatchCounter c;
    c.Start(q, {1, 0, 3}); // no match there
    EXPECT_EQ(Count(c, s), qsizetype(all.size()));
    EXPECT_EQ(c.TargetNumber(s), 0);
}

// Lines added between the pieces of a count are counted; lines rewritten
// before where it has got to make it count again; the last lines, which may
// still grow, are counted as they are now.
TEST(LogSearch, CountWhileTheTextGrowsAndChanges) {
    TKvLineStore s;
    QString text;
    for (int k = 0; k < 60000; ++k)
        text += QStringLiteral("hit number %1 in a line long enough for pieces\r\n").arg(k);
    s.Add(text);
    const auto q = Query(QStringLiteral("hit"));
    TKvMatchCounter c;
    c.Start(q);
    // The value is dropped on purpose: it covers the first filling, and the first report in the
    // loop should speak only of lines added since.
    s.TakeLowestChange();
    int steps = 0, added = 0;
    // Every step that leaves the count unfinished is followed by 500 more lines, so the count must
    // cover more than that per step or the loop would not end.
    while (!c.Step(s, [] { return false; })) {
        ++steps;
        for (int k = 0; k < 500; ++k, ++added)
            s.Add(QStringLiteral("more hit %1").arg(k));
        // Reported after each batch and before the next step, so the counter learns of changed
        // lines before it reads on.
        c.TextChanged(s.TakeLowestChange());
    }
    // With a single step the count would have been over before much was added, and the total below
    // would say little about growth.
    EXPECT_GT(steps, 1);
    // Each original row and each added text holds the word exactly once, so the total is simply
    // their number.
    EXPECT_EQ(c.Total(s), 60000 + added);
    // The open last line grows.
    s.AppendToLine(s.SegmentCount() - 1, u"hit");
    // Two appends to the same line add two matches: the first joins straight on to the digits
    // there, which is fine as whole words are not asked for. Both are reported together by one
    // TextChanged().
    s.AppendToLine(s.SegmentCount() - 1, u" and hit");
    c.TextChanged(s.TakeLowestChange());
    EXPECT_EQ(Count(c, s), 60000 + added + 2);
    // A line far before the end is rewritten.
    s.PutLine(5, u"no match");
    c.TextChanged(s.TakeLowestChange());
    EXPECT_EQ(Count(c, s), 60000 + added + 1);
    // An emptied store has to bring the total back to 0, with the same counter and no new Start().
    s.Clear();
    c.TextChanged(s.TakeLowestChange());
    EXPECT_EQ(Count(c, s), 0);
}

// Trimming the end of a text log (as every received chunk does) removes its
// empty last line and the blanks of the one before: nothing counted earlier
// is counted again.
TEST(LogSearch, TrimmingTheEndKeepsTheCount) {
    TKvLineStore s;
    QString text;
    for (int k = 0; k < 20000; ++k)
        text += QStringLiteral("hit %1 with text enough for a few pieces of it\r\n").arg(k);
    s.Add(QStringView(text).chopped(2));
    TKvMatchCounter c;
    c.Start(Query(QStringLiteral("hit")));
    EXPECT_EQ(Count(c, s), 20000);
    // Drops what the filling reported, so that the value read after trimming comes from the append
    // and the trim alone.
    s.TakeLowestChange();
    // Adds one more match, two blanks at the end of the line and an empty line after it, which
    // gives Trim() both things to remove.
    s.AppendToLine(s.SegmentCount() - 1, u" hit  \r\n");
    s.Trim();
    const qsizetype low = s.TakeLowestChange();
    // The number of lines is read after trimming. A lower value would mean that lines counted
    // earlier were reported as changed and had to be counted again.
    EXPECT_GE(low, s.SegmentCount() - 2);
    c.TextChanged(low);
    // The 20000 rows plus the one appended word; the removed blanks and the empty line held
    // nothing to count.
    EXPECT_EQ(Count(c, s), 20001);
}

TEST(LogSearch, PiecesStayInOneGroupAndMoveOn) {
    TKvLineStore s;
    QString text;
    for (int k = 0; k < 70000; ++k)
        text += QStringLiteral("line %1\r\n").arg(k);
    s.Add(text);
    for (qsizetype line :
         {qsizetype(0), qsizetype(65535), qsizetype(65536), s.SegmentCount() - 1}) {
        // The end is exclusive and must lie beyond the line, otherwise work going from piece to
        // piece would stand still. The start may be the line itself.
        const qsizetype end = KvPieceEnd(s, line, 100);
        const qsizetype start = KvPieceStart(s, line, 100);
        EXPECT_GT(end, line);
        EXPECT_LE(start, line);
        // Asks for the group of end - 1, the last line in the piece, as end itself may already
        // belong to the next group.
        EXPECT_EQ(s.GroupIndexOf(end - 1), s.GroupIndexOf(line));
        EXPECT_EQ(s.GroupIndexOf(start), s.GroupIndexOf(line));
        // About 100 characters of lines of 6 to 11.
        EXPECT_LE(end - line, 17);
        EXPECT_LE(line - start, 17);
    }
}

// Long lines of a few letters, with the text put in here and there in any
// case and a few characters no byte stands for: the store's search of
// one-byte groups, which looks at many bytes at a time, finds exactly what
// the plain search of each line finds.
TEST(LogSearch, ManyBytesAtATimeFindWhatALineFinds) {
    // A fixed seed gives the same lines on every run, so a failure can be repeated.
    QRandomGenerator rng(99);
    // So few letters make chance matches and near misses frequent. The hyphen, underscore, blank
    // and point give the whole-word setting different edges to judge.
    const QString alphabet = QStringLiteral("abkKvVmM-_ 0.\u00B5\u00C4\u00E4");
    QStringList lines;
    for (int k = 0; k < 3000; ++k) {
        QString line;
        const int len = int(rng.bounded(400));
        // The text put in is five characters long, so a line may end up to four beyond the length
        // drawn. A length of 0 leaves an empty line.
        while (line.size() < len) {
            if (rng.bounded(40) == 0) {
                QString t = QStringLiteral("kv-mÄ");
                for (QChar& c : t)
                    if (rng.bounded(2))
                        c = c.toUpper();
                line += t;
            } else if (rng.bounded(60) == 0) {
                // Now and then a character no byte stands for.
                // Greek mu, the Kelvin sign: equal to µ and k once case is folded.
                static const QString odd[] = {QStringLiteral("\u4E2D"), QStringLiteral("\u0080"),
                                              QStringLiteral("\u03BC"), QStringLiteral("\u212A")};
                line += odd[rng.bounded(4)];
            } else {
                line += alphabet[int(rng.bounded(alphabet.size()))];
            }
        }
        lines << line;
    }
    TKvLineStore s;
    s.SetText(lines.join(QStringLiteral("\r\n")));
    // The odd characters must stay rare enough for the group to be kept in one-byte form; in a
    // wide group the search meant here would not run at all.
    ASSERT_FALSE(s.GroupAt(0).Wide);
    for (bool matchCase : {false, true}) {
        for (bool words : {false, true}) {
            for (const QString& text :
                 {QStringLiteral("kv-mä"), QStringLiteral("KV-MÄ"), QStringLiteral("Kv"),
                  QStringLiteral("-m"), QStringLiteral("\u4E2D"), QStringLiteral("V\u4E2Dk"),
                  QStringLiteral("\u0080"), QStringLiteral("a"), QStringLiteral("\u00B5"),
                  QStringLiteral("kV")}) {
                // Each text is tried in all four settings. With case ignored, a search for the
                // micro sign also has to find the Greek mu, and one for "Kv" the Kelvin sign
                // followed by a v.
                const auto q = Query(text, matchCase, words);
                std::vector<TKvFindMatch> viaLines;
                for (qsizetype i = 0; i < lines.size(); ++i) {
                    std::vector<std::pair<qsizetype, qsizetype>> m;
                    q->MatchesIn(lines[i], m);
                    for (auto [col, len] : m)
                        viaLines.push_back({i, col, len});
                }
                // Compares line, column and length in order, so a match that is missing, doubled
                // or out of place fails.
                EXPECT_EQ(All(s, *q), viaLines) << text.toStdString() << matchCase << words;
            }
        }
    }
    // An expression reads the odd characters too.
    const auto rx = Query(QStringLiteral("[\u4E2D\u0080]+k?"), false, false, true);
    std::vector<TKvFindMatch> viaLines;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        std::vector<std::pair<qsizetype, qsizetype>> m;
        rx->MatchesIn(lines[i], m);
        for (auto [col, len] : m)
            viaLines.push_back({i, col, len});
    }
    EXPECT_FALSE(viaLines.empty());
    EXPECT_EQ(All(s, *rx), viaLines);
}

// A line too long for one piece of work is searched and counted a part at a
// time; matches across the parts' edges are found once, as in the whole line.
TEST(LogSearch, LongLinesAreSearchedInParts) {
    struct Case {
        const char* name;
        QString text;
        TKvFindOptions options;
        QString filler;
    };
    TKvFindOptions regex;
    regex.Regex = true;
    TKvFindOptions words;
    words.WholeWords = true;
    const Case cases[] = {
        {"plain", QStringLiteral("needle"), {}, QStringLiteral("x")},
        {"plain, wide line", QStringLiteral("needle"), {}, QStringLiteral("\u4E2D")},
        {"whole words", QStringLiteral("needle"), words, QStringLiteral(" ")},
        {"expression", QStringLiteral("ne+dle\\d*"), regex, QStringLiteral("x")},
        {"expression, wide line", QStringLiteral("ne+dle\\d*"), regex, QStringLiteral("\u4E2D")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto q = std::make_shared<const TKvFindQuery>(c.text, c.options);
        ASSERT_TRUE(q->IsValid());
        // The size is asked of the query, so the positions below follow the edges wherever this
        // query puts them.
        const qsizetype part = q->PartUnits();
        QString line(qsizetype(5 * part + 1000), c.filler[0]);
        // Near every part's edge, and at both ends.
        std::vector<qsizetype> at{0};
        // At the offset -1 the word runs across the edge, from one character before it to five
        // after. At -8 it ends just short of the edge, at 7 it begins just past it. The offsets
        // are at least 6 apart, so no word overwrites another, and a filler character stays
        // between them for the whole-word case.
        for (qsizetype k = 1; k <= 5; ++k)
            for (qsizetype d : {-20, -8, -1, 7})
                at.push_back(k * part + d);
        at.push_back(line.size() - 6);
        for (qsizetype a : at)
            line.replace(a, 6, QStringLiteral("needle"));
        TKvLineStore s;
        s.Add(QStringLiteral("before"));
        s.Add(line);
        s.Add(QStringLiteral("needle after"));
        s.Add(QString());
        const std::vector<TKvFindMatch> all = All(s, *q);
        // 22 words in the long line and one in the line after it. A match lost at an edge, or
        // found by both parts, would change the number.
        ASSERT_EQ(all.size(), at.size() + 1);
        // Forwards from the end of each match to the next, backwards to the one before.
        for (size_t k = 0; k + 1 < all.size(); ++k) {
            const TKvFindMatch m = all[k], n = all[k + 1];
            // The last pair leads out of the long line into the next one, so leaving and entering
            // it are covered in both directions.
            EXPECT_EQ(Find(s, q, {m.Line, m.Col + m.Length}, false), n) << k;
            EXPECT_EQ(Find(s, q, {n.Line, n.Col}, true), m) << k;
        }
        TKvMatchCounter counter;
        counter.Start(q, all[all.size() / 2]);
        EXPECT_EQ(Count(counter, s), qsizetype(all.size()));
        EXPECT_EQ(counter.TargetNumber(s), qsizetype(all.size() / 2 + 1));
        // Length alone must not make a line count as too complex.
        EXPECT_EQ(counter.TooComplex(), 0);
    }
}

// An expression that would take too long over a line gives it up: the line
// is skipped and counted as too complex, the rest is searched as usual.
TEST(LogSearch, AnExpressionTooComplexForALineSkipsIt) {
    TKvFindOptions o;
    o.Regex = true;
    // A run of a's can be split into ones and twos in a number of ways that grows like the
    // Fibonacci numbers. With no b or c after it each of them fails, so 1000 letters are far too
    // many to try out.
    const auto q = std::make_shared<const TKvFindQuery>(QStringLiteral("^(a|aa)+[bc]"), o);
    ASSERT_TRUE(q->IsValid());
    TKvLineStore s;
    const int hostile = 40;
    for (int k = 0; k < hostile; ++k)
        s.Add(QString(1000, QLatin1Char('a')));
    // The one line that matches, at index 40 after the hostile ones: two a's and the b, length 3.
    // The search has to get past 40 lines it gave up to reach it.
    s.Add(QStringLiteral("aab"));
    s.Add(QString(1000, QLatin1Char('a')));
    s.Add(QString());
    EXPECT_EQ(Find(s, q, {0, 0}, false), (TKvFindMatch{hostile, 0, 3}));
    TKvMatchCounter counter;
    counter.Start(q);
    EXPECT_EQ(Count(counter, s), 1);
    // The 40 lines before the match and the one after it; the empty last line is not among them.
    EXPECT_EQ(counter.TooComplex(), hostile + 1);
    std::vector<std::pair<qsizetype, qsizetype>> marks;
    // Marking a single line reports the same giving up by returning false, and leaves no marks
    // behind.
    EXPECT_FALSE(q->MatchesIn(s.Line(0), 0, s.LineLength(0), marks));
    EXPECT_TRUE(marks.empty());
}
