// When each line of a log came: a line keeps the time of its first
// character through every change the log sees, and a timeline of several
// logs puts their lines in that order without holding their text.
#include "logmodel/KvLineStore.h"
#include "logmodel/KvMergedTimeline.h"
#include "platform/KvReadPiece.h"

#include <gtest/gtest.h>

#include <random>

namespace {
// What the log should hold: each line's text and the clock it started at.
struct TModelLine {
    QString Text;
    int64_t Us;
};

void AddTo(std::vector<TModelLine>& m, bool& endsBreak, const QString& t, int64_t us) {
    const QStringList parts = t.split(QStringLiteral("\r\n"));
    for (int k = 0; k < parts.size(); ++k) {
        const bool join = k == 0 && !m.empty() && !endsBreak;
        if (join) {
            if (m.back().Text.isEmpty() && !parts[k].isEmpty())
                m.back().Us = us;
            m.back().Text += parts[k];
        } else {
            m.push_back({parts[k], parts[k].isEmpty() ? -1 : us});
        }
    }
    endsBreak = false;
}
} // namespace

TEST(LineTimes, EachLineKeepsTheTimeOfItsFirstCharacter) {
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        TKvLineStore st;
        std::vector<TModelLine> m; // segments, as AppendToLine of the last one sees them
        bool endsBreak = false;
        int64_t clock = 1'700'000'000'000'000;
        for (int op = 0; op < 60; ++op) {
            clock += 1000 * int64_t(1 + rng() % 50);
            st.SetClock(clock);
            const QString words[] = {QStringLiteral("ab"), QStringLiteral("\r\n"),
                                     QStringLiteral("c\r\nd"), QStringLiteral("e\r\n\r\nf"),
                                     QString(QStringLiteral("x")).repeated(int(rng() % 90))};
            const QString t = words[rng() % 5];
            switch (rng() % 6) {
            case 0:
            case 1:
            case 2: {
                // The writer's path: the last line goes on.
                const qsizetype last = st.SegmentCount() - 1;
                st.AppendToLine(last, t);
                if (m.empty())
                    m.push_back({QString(), -1});
                AddTo(m, endsBreak, t, clock);
                break;
            }
            case 3:
                if (st.SegmentCount() > 3) {
                    const qsizetype n = qsizetype(rng() % 3);
                    st.DropFront(n);
                    m.erase(m.begin(), m.begin() + n);
                }
                break;
            case 4:
                if (st.SegmentCount() > 2) {
                    const qsizetype i = qsizetype(rng() % size_t(st.SegmentCount() - 1));
                    st.DeleteLine(i);
                    m.erase(m.begin() + i);
                }
                break;
            default:
                if (rng() % 8 == 0) {
                    st.Clear();
                    m.clear();
                }
            }
            ASSERT_EQ(st.SegmentCount(), std::max<qsizetype>(1, qsizetype(m.size())));
            for (size_t i = 0; i < m.size(); ++i) {
                ASSERT_EQ(st.Line(qsizetype(i)), m[i].Text) << round << ":" << op << " line " << i;
                // Kept to the millisecond.
                ASSERT_EQ(st.LineTime(qsizetype(i)), m[i].Us)
                    << round << ":" << op << " line " << i;
            }
        }
    }
}

TEST(LineTimes, BlocksTrimsAndLinesWithoutAClock) {
    TKvLineStore st;
    st.SetClock(5'000'000);
    auto block = std::make_unique<TKvLineBlock>();
    for (int k = 0; k < 5000; ++k)
        block->AddLine(QStringLiteral("row %1 ").arg(k).repeated(4));
    st.Add(std::move(block));
    ASSERT_EQ(st.Count(), 5000);
    EXPECT_EQ(st.LineTime(0), 5'000'000);
    EXPECT_EQ(st.LineTime(4999), 5'000'000);
    st.SetClock(9'000'000);
    st.Add(QStringLiteral("after\r\n  "));
    st.Trim(); // the blank tail goes
    EXPECT_EQ(st.Count(), 5001);
    EXPECT_EQ(st.LineTime(5000), 9'000'000);
    st.DropFront(4000);
    EXPECT_EQ(st.Dropped(), 4000);
    EXPECT_EQ(st.LineTime(1000), 9'000'000);
    // No clock set: the time it was added.
    st.SetClock(-1);
    const int64_t before = KvNowUs() / 1000 * 1000;
    st.Add(QStringLiteral("now"));
    EXPECT_GE(st.LineTime(st.Count() - 1), before - 1000);
    const uint64_t gen = st.Generation();
    st.SetText(QStringLiteral("fresh"));
    EXPECT_NE(st.Generation(), gen);
    EXPECT_EQ(st.Dropped(), 0);
}

namespace {
// Three logs written as their boards printed, at known times.
struct TThree {
    TKvLineStore A, B, C;
    TKvMergedTimeline T;
    TThree() {
        T.AddSource(&A, QStringLiteral("A"));
        T.AddSource(&B, QStringLiteral("B"));
        T.AddSource(&C, QStringLiteral("C"));
    }
    static void Put(TKvLineStore& st, int64_t ms, const QString& t) {
        st.SetClock(ms * 1000);
        st.AppendToLine(st.SegmentCount() - 1, t);
    }
    QStringList Lines() {
        T.Sync();
        QStringList out;
        for (qsizetype i = 0; i < T.Count(); ++i)
            out << T.Line(i);
        return out;
    }
};
} // namespace

TEST(MergedTimeline, LinesComeInReadOrderWithTheirTags) {
    TThree t;
    // Each log is written in its own order; the display of B lags behind.
    TThree::Put(t.A, 100, QStringLiteral("a1\r\n"));
    TThree::Put(t.C, 150, QStringLiteral("c1\r\n"));
    TThree::Put(t.A, 300, QStringLiteral("a2\r\n"));
    EXPECT_EQ(t.Lines(), (QStringList{"[A] a1", "[C] c1", "[A] a2"}));
    TThree::Put(t.B, 120, QStringLiteral("b1\r\n"));
    TThree::Put(t.B, 200, QStringLiteral("b2\r\n"));
    EXPECT_EQ(t.Lines(), (QStringList{"[A] a1", "[B] b1", "[C] c1", "[B] b2", "[A] a2"}));
    // A line that comes in pieces keeps the time of its first one, and its
    // text grows in place.
    TThree::Put(t.C, 400, QStringLiteral("c2 st"));
    TThree::Put(t.A, 450, QStringLiteral("a3\r\n"));
    TThree::Put(t.C, 500, QStringLiteral("arts here\r\n"));
    TThree::Put(t.B, 410, QStringLiteral("b3 part"));
    TThree::Put(t.B, 600, QStringLiteral(" two\r\n"));
    EXPECT_EQ(t.Lines().mid(5), (QStringList{"[C] c2 starts here", "[B] b3 part two", "[A] a3"}));
    EXPECT_FALSE(t.T.Sync()); // nothing new
}

TEST(MergedTimeline, ClearsDropsAndRemovedLogs) {
    TThree t;
    for (int k = 0; k < 10; ++k) {
        TThree::Put(t.A, 10 * k, QStringLiteral("a%1\r\n").arg(k));
        TThree::Put(t.B, 10 * k + 5, QStringLiteral("b%1\r\n").arg(k));
    }
    EXPECT_EQ(t.Lines().size(), 20);
    // One log cleared: only its lines go.
    t.B.Clear();
    QStringList lines = t.Lines();
    ASSERT_EQ(lines.size(), 10);
    EXPECT_EQ(lines.front(), QStringLiteral("[A] a0"));
    TThree::Put(t.B, 500, QStringLiteral("b again\r\n"));
    EXPECT_EQ(t.Lines().back(), QStringLiteral("[B] b again"));
    // Lines dropped from the front of a log leave the timeline; the rest
    // still read their own text.
    t.A.DropFront(4);
    lines = t.Lines();
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines.front(), QStringLiteral("[A] a4"));
    // A log taken out: its lines go, the others keep their places.
    t.T.RemoveSource(1);
    lines = t.Lines();
    EXPECT_FALSE(lines.contains(QStringLiteral("[A] a5")));
    EXPECT_EQ(lines.back(), QStringLiteral("[B] b again"));
    // A trim at a log's end takes its blank last line; the next line is
    // taken once.
    TThree::Put(t.C, 600, QStringLiteral("c\r\n   "));
    EXPECT_EQ(t.Lines().size(), lines.size() + 2);
    t.C.Trim();
    TThree::Put(t.C, 700, QStringLiteral("\r\nc next\r\n"));
    lines = t.Lines();
    EXPECT_EQ(lines.mid(lines.size() - 2), (QStringList{"[C] c", "[C] c next"}));
}

TEST(MergedTimeline, AFilterOverAGrowingTimelineShowsWhatAFreshOneWould) {
    // Lines come to three logs out of order while a filter is being placed,
    // a piece at a time and within a budget; at the end the rows are those
    // of the whole timeline that match, in its order.
    std::mt19937 rng(11);
    for (int round = 0; round < 30; ++round) {
        TThree t;
        TKvLineStore* logs[] = {&t.A, &t.B, &t.C};
        int64_t ms = 0;
        auto write = [&](int lines) {
            for (int k = 0; k < lines; ++k) {
                ms += int64_t(rng() % 3);
                // Displays lag: a log may get lines read a little earlier.
                const int64_t at = std::max<int64_t>(0, ms - int64_t(rng() % 20));
                TThree::Put(*logs[rng() % 3], at,
                            QStringLiteral("%1 line %2\r\n")
                                .arg(rng() % 4 == 0 ? QStringLiteral("ERR") : QStringLiteral("ok"))
                                .arg(k));
            }
        };
        write(200);
        t.T.Sync();
        const bool only = round % 2 == 0;
        auto query = std::make_shared<TKvFindQuery>(QStringLiteral("err"), TKvFindOptions{});
        t.T.SetFilter(only ? TKvMergedTimeline::Only : TKvMergedTimeline::Hide, query);
        int steps = 0;
        while (!t.T.FilterSettled() || t.T.Behind()) {
            int left = 7;
            t.T.Step([&] { return --left > 0; });
            if (steps++ < 40)
                write(int(rng() % 6));
            if (steps == 20 && round % 3 == 0)
                t.B.Clear();
            t.T.Sync(qsizetype(rng() % 9));
        }
        QStringList want;
        for (qsizetype i = 0; i < t.T.Count(); ++i)
            if (t.T.Text(i).contains(QLatin1String("ERR")) == only)
                want << t.T.Line(i);
        QStringList rows;
        for (qsizetype r = 0; r < t.T.Rows(); ++r)
            rows << t.T.RowLine(r);
        ASSERT_EQ(rows, want) << round;
        // And the timeline is in read order, each log in its own order.
        for (qsizetype i = 1; i < t.T.Count(); ++i)
            ASSERT_LE(t.T.At(i - 1)->Us, t.T.At(i)->Us) << round << " " << i;
        t.T.SetFilter(TKvMergedTimeline::Off, nullptr);
        EXPECT_EQ(t.T.Rows(), t.T.Count());
    }
}

TEST(LineStoreText, MixedCharactersInEveryPlaceOfAnEightCharacterRun) {
    // A hexadecimal row's text column of binary data: Latin-1, U+FFFD, the two
    // characters one-byte groups use as stand-ins, and characters beyond
    // Latin-1, at each place of the runs the store encodes together.
    const char16_t odd[] = {0xFFFD, 0x80, 0x81, 0xFF, 0x394, 0x7F, 0xE9, 0x2028};
    for (char16_t c : odd)
        for (int at = 0; at < 16; ++at) {
            QString t = QStringLiteral("0123456789abcdefXYZ");
            t[at] = QChar(c);
            if (at + 3 < t.size())
                t[at + 3] = QChar(char16_t(0xFFFD));
            TKvLineStore st;
            st.Add(t);
            st.Add(QString(t).replace(QChar(u'X'), QChar(char16_t(0xFFFD))));
            ASSERT_EQ(st.Line(0), t) << int(c) << " at " << at;
            ASSERT_EQ(st.Line(1), QString(t).replace(QChar(u'X'), QChar(char16_t(0xFFFD))))
                << int(c) << " at " << at;
        }
}
