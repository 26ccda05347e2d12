// The finder on a shown log view: matches selected and scrolled into view in
// both directions with their numbers, marks painted on visible lines, a log
// that grows while the matches are counted, and a new query ending the old.
#include "logview/KvLogFinder.h"
#include "support/KvPrint.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

namespace {
// Turns the event loop until `done` holds (checked at every turn, which
// `ticks` counts) or `ms` have passed; QTest::qWaitFor sleeps between turns.
bool TurnUntil(const std::function<bool()>& done, int& ticks, int ms = 60000) {
    QEventLoop loop;
    QTimer turn;
    turn.setInterval(0);
    QObject::connect(&turn, &QTimer::timeout, &loop, [&] {
        ++ticks;
        if (done())
            loop.quit();
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    turn.start();
    loop.exec();
    return done();
}

struct TFinderView {
    TKvLogView View;
    TKvLogFinder Finder{&View};
    explicit TFinderView(int lines, const std::function<QString(int)>& line) {
        View.resize(500, 240);
        View.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&View));
        View.BeginUpdate();
        QString text;
        for (int k = 0; k < lines; ++k) {
            text += line(k);
            text += u"\r\n";
            if (text.size() > 1 << 20) {
                View.Add(QStringView(text).chopped(2));
                text.clear();
            }
        }
        if (!text.isEmpty())
            View.Add(QStringView(text).chopped(2));
        View.EndUpdate();
        View.FlushPending();
        // Many short slices: the pieces of work and the event loop interleave.
        Finder.SliceMs = 1;
    }
    bool Visible(qsizetype line) const {
        const int rows = View.viewport()->height() / View.fontMetrics().lineSpacing();
        return line >= View.TopLine() && line < View.TopLine() + rows;
    }
    bool CountDone() {
        int ticks = 0;
        return TurnUntil([&] { return !Finder.Counting(); }, ticks, 20000);
    }
    // Waits for the next search to end; false when it found nothing.
    bool Search(bool backward) {
        QSignalSpy found(&Finder, &TKvLogFinder::Found);
        QSignalSpy none(&Finder, &TKvLogFinder::NotFound);
        backward ? Finder.FindPrevious() : Finder.FindNext();
        int ticks = 0;
        EXPECT_TRUE(TurnUntil([&] { return found.size() + none.size() > 0; }, ticks, 20000));
        return found.size() > 0;
    }
};

QString Filler(int k) {
    return QStringLiteral("%1 41 42 43 44 45 46 47 48 49 4A 4B   ABCDEFGHIJK").arg(k, 6);
}
} // namespace

// Plain text is looked for on the window's thread, an expression on a worker:
// both give the same answers.
struct TQueryCase {
    bool Regex;
    TKvFindOptions Options() const {
        TKvFindOptions o;
        o.Regex = Regex;
        return o;
    }
};

class LogFinderBoth : public ::testing::TestWithParam<TQueryCase> {};

INSTANTIATE_TEST_SUITE_P(Kinds, LogFinderBoth,
                         ::testing::Values(TQueryCase{false}, TQueryCase{true}));

// The query of a case, for the word it looks for.
QString CaseQuery(const TQueryCase& c, const QString& word) {
    if (!c.Regex)
        return word;
    return word == u"needle" ? QStringLiteral("ne+dle") : QStringLiteral("ti[c]k");
}

TEST_P(LogFinderBoth, MatchesSelectedInViewWithTheirNumbersBothWays) {
    const std::vector<int> at = {10, 60000, 119990};
    TFinderView f(120000, [&](int k) {
        return std::find(at.begin(), at.end(), k) != at.end()
                   ? QStringLiteral("%1 the Needle is here").arg(k)
                   : Filler(k);
    });
    f.Finder.SetQuery(CaseQuery(GetParam(), QStringLiteral("needle")), GetParam().Options());
    ASSERT_TRUE(f.CountDone());
    EXPECT_EQ(f.Finder.Total(), 3);
    EXPECT_EQ(f.Finder.Number(), 0);
    f.View.SetCaret(0, 0);
    struct Step {
        bool backward;
        int index; // into `at`
    } steps[] = {{false, 0}, {false, 1}, {false, 2}, {false, 0}, {true, 2}, {true, 1}, {true, 0}};
    for (const Step& s : steps) {
        ASSERT_TRUE(f.Search(s.backward));
        const qsizetype line = at[size_t(s.index)];
        EXPECT_EQ(f.Finder.Current().Line, line);
        EXPECT_EQ(f.View.SelectedText(), QStringLiteral("Needle"));
        EXPECT_TRUE(f.Visible(line)) << line << " top " << f.View.TopLine();
        ASSERT_TRUE(f.CountDone());
        EXPECT_EQ(f.Finder.Number(), s.index + 1) << line;
        EXPECT_EQ(f.Finder.Total(), 3);
    }
    // From a caret the user put elsewhere the number is counted afresh.
    f.View.SetCaret(70000, 0);
    ASSERT_TRUE(f.Search(false));
    EXPECT_EQ(f.Finder.Current().Line, at[2]);
    ASSERT_TRUE(f.CountDone());
    EXPECT_EQ(f.Finder.Number(), 3);
    f.Finder.SetQuery(QStringLiteral("absent"), GetParam().Options());
    EXPECT_FALSE(f.Search(false));
    ASSERT_TRUE(f.CountDone());
    EXPECT_EQ(f.Finder.Total(), 0);
}

TEST(LogFinder, MarksArePaintedOnVisibleLines) {
    TFinderView f(50, [](int k) { return QStringLiteral("line %1 with a mark here").arg(k); });
    const QColor mark(255, 0, 255);
    f.View.SetMarkColor(mark);
    auto marked = [&] {
        const QImage img = f.View.viewport()->grab().toImage();
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (img.pixelColor(x, y) == mark)
                    return true;
        return false;
    };
    EXPECT_FALSE(marked());
    f.Finder.SetQuery(QStringLiteral("mark"), {});
    TKvLogView::TMarkRanges ranges;
    ASSERT_TRUE(f.View.MarkRanges);
    f.View.MarkRanges(0, f.View.Line(0), 0, f.View.Line(0).size(), ranges);
    EXPECT_EQ(ranges, (TKvLogView::TMarkRanges{{14, 4}}));
    EXPECT_TRUE(marked());
    f.Finder.Stop();
    EXPECT_FALSE(f.View.MarkRanges);
    EXPECT_FALSE(marked());
}

// The log grows at its end while the matches are counted; the count ends
// with every match of the log as it is then, and follows it afterwards.
TEST_P(LogFinderBoth, CountFollowsALogThatGrows) {
    TFinderView f(150000,
                  [](int k) { return k % 10 == 0 ? QStringLiteral("tick %1").arg(k) : Filler(k); });
    f.Finder.WatchMs = 10;
    f.Finder.SetQuery(CaseQuery(GetParam(), QStringLiteral("tick")), GetParam().Options());
    int added = 0;
    while (f.Finder.Counting() && added < 20000) {
        f.View.Add(QStringLiteral("tick added %1").arg(added++));
        QTest::qWait(0);
    }
    EXPECT_GT(added, 0);
    ASSERT_TRUE(f.CountDone());
    EXPECT_EQ(f.Finder.Total(), 15000 + added);
    for (int k = 0; k < 5; ++k)
        f.View.Add(QStringLiteral("tick after %1").arg(k));
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.Finder.Total() == 15000 + added + 5; }, 5000));
    // Clearing the log counts it again.
    f.View.Clear();
    f.View.Add(u"one tick");
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.Finder.Total() == 1; }, 5000));
}

// A new query ends the search and the count of the one before: no result of
// the old one arrives later.
TEST(LogFinder, ANewQueryCancelsTheOld) {
    TFinderView f(200000, [](int k) {
        return k == 199999 ? QStringLiteral("alpha at the end")
                           : (k % 1000 == 0 ? QStringLiteral("beta %1").arg(k) : Filler(k));
    });
    f.View.SetCaret(0, 0);
    QSignalSpy found(&f.Finder, &TKvLogFinder::Found);
    TKvFindOptions regex;
    regex.Regex = true;
    // An expression goes line by line: the search is still under way after
    // a few slices.
    f.Finder.SetQuery(QStringLiteral("alph[a]"), regex);
    f.Finder.FindNext();
    for (int k = 0; k < 3; ++k)
        QCoreApplication::processEvents();
    ASSERT_TRUE(f.Finder.Searching());
    f.Finder.SetQuery(QStringLiteral("beta"), {});
    EXPECT_FALSE(f.Finder.Searching());
    // The count runs only once no search does: when it is done the old
    // search would have reported.
    ASSERT_TRUE(f.CountDone());
    EXPECT_EQ(f.Finder.Total(), 200);
    EXPECT_EQ(found.size(), 0);
    EXPECT_FALSE(f.View.HasSelection());
}

// While a match is shown the log grows without moving the view or the
// selection; once the search ends the view follows the end again.
TEST(LogFinder, AShownMatchStaysWhileTheLogGrows) {
    TFinderView f(5000, [](int k) { return k == 100 ? QStringLiteral("target") : Filler(k); });
    f.Finder.SetQuery(QStringLiteral("target"), {});
    ASSERT_TRUE(f.Search(false));
    const qsizetype top = f.View.TopLine();
    for (int k = 0; k < 500; ++k) {
        f.View.Add(QStringLiteral("more %1").arg(k));
        f.View.ScrollToLastLine();
    }
    f.View.Trim();
    f.View.FlushPending();
    EXPECT_EQ(f.View.TopLine(), top);
    EXPECT_EQ(f.View.SelectedText(), QStringLiteral("target"));
    f.Finder.Stop();
    f.View.FlushPending();
    EXPECT_GT(f.View.TopLine(), 5000);
    EXPECT_FALSE(f.View.HasSelection());
}

// Stepping from match to match while lines arrive at the end: each match
// has its number at once, and the count takes in the new lines.
TEST(LogFinder, NumbersGoOnWhileLinesArrive) {
    TFinderView f(3000,
                  [](int k) { return k % 100 == 0 ? QStringLiteral("hit %1").arg(k) : Filler(k); });
    f.Finder.SetQuery(QStringLiteral("hit"), {});
    ASSERT_TRUE(f.CountDone());
    ASSERT_EQ(f.Finder.Total(), 30);
    f.View.SetCaret(0, 0);
    ASSERT_TRUE(f.Search(false));
    ASSERT_TRUE(f.CountDone());
    EXPECT_EQ(f.Finder.Number(), 1);
    int added = 0;
    for (int step = 2; step <= 5; ++step) {
        for (int k = 0; k < 50; ++k)
            f.View.Add(k == 0 ? QStringLiteral("late hit %1").arg(added++) : Filler(k));
        ASSERT_TRUE(f.Search(false));
        EXPECT_EQ(f.Finder.Number(), step);
        EXPECT_EQ(f.Finder.Current().Line, (step - 1) * 100);
    }
    ASSERT_TRUE(f.CountDone());
    EXPECT_EQ(f.Finder.Total(), 30 + added);
    EXPECT_EQ(f.Finder.Number(), 5);
    // Backwards past the first match: the last one, numbered by the whole count.
    f.View.SetCaret(0, 0);
    ASSERT_TRUE(f.Search(false));
    ASSERT_TRUE(f.CountDone());
    ASSERT_TRUE(f.Search(true));
    ASSERT_TRUE(f.CountDone());
    EXPECT_EQ(f.Finder.Number(), 30 + added);
    EXPECT_TRUE(f.View.Line(f.Finder.Current().Line).startsWith(QLatin1String("late hit")));
}

// An expression that backtracks without end over long lines is matched away
// from the window's thread: the event loop turns many times for every line
// the expression gives up on (where slices on the window's thread let it
// turn once for a whole piece of lines), and a new query ends the old search
// and its count, none of whose results arrives afterwards.
TEST(LogFinder, AnExpressionRunsBesideTheEventLoop) {
    TFinderView f(50000, [](int) { return QString(1000, u'a'); });
    f.View.SetCaret(0, 0);
    QSignalSpy found(&f.Finder, &TKvLogFinder::Found);
    QSignalSpy none(&f.Finder, &TKvLogFinder::NotFound);
    TKvFindOptions regex;
    regex.Regex = true;
    const QString expression = QStringLiteral("^(a|aa)+[bc]");
    f.Finder.SetQuery(expression, regex);
    f.Finder.FindNext();
    int ticks = 0;
    ASSERT_TRUE(TurnUntil([&] { return ticks >= 200; }, ticks));
    ASSERT_TRUE(f.Finder.Searching());
    f.Finder.SetQuery(expression, {});
    EXPECT_FALSE(f.Finder.Searching());
    // A search and count of the new query mark the point after which the
    // old one would have reported.
    f.View.Add(expression);
    f.View.FlushPending();
    ASSERT_TRUE(f.Search(false));
    ASSERT_TRUE(f.CountDone());
    EXPECT_EQ(f.Finder.Total(), 1);
    EXPECT_EQ(found.size(), 1);
    EXPECT_EQ(none.size(), 0);
    EXPECT_EQ(f.Finder.TooComplex(), 0);
    // The count of the expression: every line too complex, the loop turning
    // in between.
    f.Finder.SetQuery(expression, regex);
    ticks = 0;
    ASSERT_TRUE(TurnUntil([&] { return f.Finder.TooComplex() >= 100; }, ticks));
    const qsizetype lines = f.Finder.TooComplex();
    EXPECT_GT(ticks, lines);
    f.Finder.Stop();
    EXPECT_FALSE(f.Finder.Counting());
}
