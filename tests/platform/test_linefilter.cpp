// The lines a filtered view shows, checked against every line matched again
// from scratch, while the log grows, changes, loses its oldest lines and is
// cleared, and while the work stops and goes on at any point.
#include "logmodel/KvLineFilter.h"

#include <QRandomGenerator>
#include <QStringList>

#include <gtest/gtest.h>

namespace {
std::shared_ptr<const TKvFindQuery> FilterQuery(const QString& text, bool regex) {
    TKvFindOptions o;
    o.Regex = regex;
    return std::make_shared<TKvFindQuery>(text, o);
}

// The lines the view must show, found line by line.
std::vector<qsizetype> Expected(const TKvLineStore& s, const TKvLineFilter& f) {
    std::vector<qsizetype> out;
    std::vector<std::pair<qsizetype, qsizetype>> m;
    for (qsizetype i = 0; i < s.Count(); ++i) {
        m.clear();
        f.Query()->MatchesIn(s.Line(i), m);
        if ((f.Mode() == TKvLineFilter::Only) == !m.empty())
            out.push_back(i);
    }
    return out;
}

std::vector<qsizetype> Shown(const TKvLineFilter& f) {
    std::vector<qsizetype> out;
    for (qsizetype r = 0; r < f.Rows(); ++r)
        out.push_back(f.LineOf(r));
    return out;
}
} // namespace

TEST(LineFilter, FollowsEveryChangeOfTheLog) {
    QRandomGenerator rng(7);
    const QStringList words = {QStringLiteral("error"),    QStringLiteral("ok"),
                               QStringLiteral("Error 42"), QStringLiteral("boot"),
                               QStringLiteral("err"),      QStringLiteral("or")};
    const struct {
        TKvLineFilter::TMode mode;
        const char* text;
        bool regex;
    } cases[] = {{TKvLineFilter::Only, "error", false},
                 {TKvLineFilter::Hide, "error", false},
                 {TKvLineFilter::Only, "^(ok|boot)$", true},
                 {TKvLineFilter::Hide, "r\\s*4", true}};
    for (const auto& c : cases) {
        TKvLineStore s;
        TKvLineFilter f;
        f.PieceUnits = 24;
        f.Set(c.mode, FilterQuery(QString::fromLatin1(c.text), c.regex));
        for (int step = 0; step < 1500; ++step) {
            const int op = int(rng.bounded(100));
            const QString w = words[int(rng.bounded(int(words.size())))];
            if (op < 50) {
                s.Add(w);
            } else if (op < 70) {
                // The open last line grows: it may come to match, or stop.
                s.AppendToLine(s.SegmentCount() - 1, w);
            } else if (op < 78) {
                s.PutLine(qsizetype(rng.bounded(int(s.SegmentCount()))), w);
            } else if (op < 84) {
                s.DeleteLine(qsizetype(rng.bounded(int(s.SegmentCount()))));
            } else if (op < 92) {
                const qsizetype n = std::min(qsizetype(rng.bounded(5)), s.SegmentCount() - 1);
                s.DropFront(n);
                f.Dropped(n);
            } else if (op < 94) {
                s.Clear();
            } else {
                s.Add(QStringLiteral("a\r\nerror b\r\nok"));
            }
            f.TextChanged(s.TakeLowestFilterChange());
            // Work that stops after a piece, as the window's slices do.
            int pieces = int(rng.bounded(3));
            const bool done = f.Step(s, [&] { return pieces-- > 0; });
            if (!done)
                continue;
            ASSERT_EQ(Shown(f), Expected(s, f)) << c.text << " step " << step;
            for (qsizetype line = 0; line < s.Count(); ++line) {
                const qsizetype row = f.RowOf(line);
                ASSERT_EQ(f.Shows(line), row < f.Rows() && f.LineOf(row) == line);
            }
        }
        ASSERT_TRUE(f.Step(s, {}));
        EXPECT_EQ(Shown(f), Expected(s, f)) << c.text;
    }
}

// A long log is filtered in pieces: work that stops leaves what it placed,
// and the next step goes on from there.
TEST(LineFilter, ALongLogIsPlacedAPieceAtATime) {
    TKvLineStore s;
    QString text;
    for (int k = 0; k < 200000; ++k)
        text +=
            (k % 1000 == 7 ? QStringLiteral("fatal error %1\r\n") : QStringLiteral("line %1\r\n"))
                .arg(k);
    s.Add(text);
    TKvLineFilter f;
    f.Set(TKvLineFilter::Only, FilterQuery(QStringLiteral("error"), false));
    int steps = 0;
    while (!f.Step(s, [] { return false; }))
        ++steps;
    EXPECT_GT(steps, 1);
    ASSERT_EQ(f.Rows(), 200);
    EXPECT_EQ(f.LineOf(0), 7);
    EXPECT_EQ(f.LineOf(199), 199007);
    EXPECT_EQ(f.RowOf(8), 1);
    EXPECT_EQ(f.RowOf(200000), 200);
}
