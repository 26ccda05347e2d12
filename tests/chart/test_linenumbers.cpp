// The line rules of the text-line plot on their own: how received text
// becomes points of named series, and how series sit side by side for export.
#include "chart/KvLineNumbers.h"
#include "chart/KvSeriesExport.h"
#include "support/KvPrint.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {
using TPoint = std::pair<double, double>; // key, value
using TSeriesMap = std::map<QString, std::vector<TPoint>>;

// Exercises a reader that is fed text in pieces and collects points per series, and a row walker
// that merges several series by key. The cases on separators, names and number forms go through
// Feed, which sets the options, hands over the pieces in order and drains the result into a TRun.
// Cases that need marks, Restart, Resync or a look between two calls drive a TKvLineNumbers
// directly. Options are set before any text, and points are taken after it, because a line gives
// points only once its end has arrived. The row case builds its graph data by hand.
struct TRun {
    TSeriesMap Series;
    std::vector<QString> Names;
    bool Overflow = false;
};

// Feeds the pieces in turn, the k-th arriving at second k.
TRun Feed(const std::vector<QString>& pieces, bool timeAxis = false, bool decimalComma = false) {
    TKvLineNumbers n;
    n.TimeAxis = timeAxis;
    n.DecimalComma = decimalComma;
    // The second argument is the arrival time; it reaches the keys only with timeAxis set.
    // Otherwise a key is the index of the line, counted from 0.
    for (size_t k = 0; k < pieces.size(); ++k)
        n.Feed(pieces[k], double(k));
    std::vector<TKvLineNumbers::TPoints> pts;
    n.TakePoints(pts);
    TRun r;
    r.Names = n.Names();
    // pts and Names run in parallel: entry s of one belongs to entry s of the other. A series gets
    // an entry in the map only when it has a point.
    for (size_t s = 0; s < pts.size(); ++s)
        for (size_t i = 0; i < pts[s].Keys.size(); ++i)
            r.Series[r.Names[s]].push_back({pts[s].Keys[i], pts[s].Values[i]});
    r.Overflow = n.TakeOverflow();
    return r;
}

// Column k holds k * 10, so a value tells which column it came from: n = 3 gives "10,20,30" and a
// line end.
QString Columns(int n, const char* sep = ",") {
    QStringList l;
    for (int k = 1; k <= n; ++k)
        l << QString::number(k * 10);
    return l.join(QLatin1String(sep)) + QLatin1Char('\n');
}
} // namespace

// Runs with the line index as key and the comma as separator. An unnamed number is called after
// its place among all numbers of its line, named ones included: in "temp:1,5 x:2 7" the 7 is the
// fourth, hence "4".
TEST(LineNumbers, Rules) {
    struct Case {
        const char* what;
        std::vector<QString> pieces;
        TSeriesMap want;
    };
    const Case cases[] = {
        {"commas", {"1,2,3\n"}, {{"1", {{0, 1}}}, {"2", {{0, 2}}}, {"3", {{0, 3}}}}},
        {"semicolons, tabs, blanks and runs of them",
         {"1;2\t3  4 , 5;;6\n"},
         {{"1", {{0, 1}}},
          {"2", {{0, 2}}},
          {"3", {{0, 3}}},
          {"4", {{0, 4}}},
          {"5", {{0, 5}}},
          {"6", {{0, 6}}}}},
        {"names with colon and equals",
         {"temp:23.5,hum=48\n"},
         {{"temp", {{0, 23.5}}}, {"hum", {{0, 48}}}}},
        {"a name before its number",
         {"temp: 23.5 hum= 48\n"},
         {{"temp", {{0, 23.5}}}, {"hum", {{0, 48}}}}},
        {"named and unnamed: a column counts the line's numbers",
         {"temp:1,5 x:2 7\n"},
         {{"temp", {{0, 1}}}, {"2", {{0, 5}}}, {"x", {{0, 2}}}, {"4", {{0, 7}}}}},
        {"names that are not Latin", {"温度:23.5\n"}, {{"温度", {{0, 23.5}}}}},
        {"the same name on each line", {"v=1\nv=2\nv=3\n"}, {{"v", {{0, 1}, {1, 2}, {2, 3}}}}},
        {"signs, decimals and exponents",
         {"-1,+2.5,1e3,-4.5E-2,.5,7.,+0\n"},
         {{"1", {{0, -1}}},
          {"2", {{0, 2.5}}},
          {"3", {{0, 1000}}},
          {"4", {{0, -0.045}}},
          {"5", {{0, 0.5}}},
          {"6", {{0, 7}}},
          {"7", {{0, 0}}}}},
        {"tokens that are not numbers are skipped",
         {"abc,--2,+-3,0x,0x1G,12a3,inf,nan,1e999,２３,:,=,4\n"},
         {{"1", {{0, 4}}}}},
        {"a number with its unit",
         {"23.5C T=23.5C H=48% volt=-1.5e-3V 20°C 12abc\n"},
         {{"1", {{0, 23.5}}},
          {"T", {{0, 23.5}}},
          {"H", {{0, 48}}},
          {"volt", {{0, -1.5e-3}}},
          {"5", {{0, 20}}},
          {"6", {{0, 12}}}}},
        {"hexadecimal integers",
         {"0x1F;0XfF\t-0x10\n"},
         {{"1", {{0, 31}}}, {"2", {{0, 255}}}, {"3", {{0, -16}}}}},
        {"a lone CR ends a line",
         {"adc=1\radc=2\r", "adc=3\r"},
         {{"adc", {{0, 1}, {1, 2}, {2, 3}}}}},
        {"a comma is a separator unless asked otherwise",
         {"v;3,5;1,25\n"},
         {{"1", {{0, 3}}}, {"2", {{0, 5}}}, {"3", {{0, 1}}}, {"4", {{0, 25}}}}},
        {"a name whose value is not a number", {"temp:abc,5\n"}, {{"1", {{0, 5}}}}},
        {"a name waits for the next token only", {"temp: x 5\n"}, {{"1", {{0, 5}}}}},
        {"a time of day is not a name and a number", {"12:30:45 5\n"}, {{"1", {{0, 5}}}}},
        {"empty lines and lines without numbers add nothing, not even an index",
         {"\n\r\n \t \nhello world\n5\n\n6\n"},
         {{"1", {{0, 5}, {1, 6}}}}},
        {"CR LF and LF endings read alike",
         {"1,2\r\n3,4\n5,6\r\n"},
         {{"1", {{0, 1}, {1, 3}, {2, 5}}}, {"2", {{0, 2}, {1, 4}, {2, 6}}}}},
        {"a line split across two pieces is read once complete",
         {"1,2", "3\n"},
         {{"1", {{0, 1}}}, {"2", {{0, 23}}}}},
        {"a CR LF split between two pieces",
         {"temp:2", "3.5\r", "\n4\n"},
         {{"temp", {{0, 23.5}}}, {"1", {{1, 4}}}}},
        {"an unfinished last line waits", {"1\n2"}, {{"1", {{0, 1}}}}},
    };
    // The whole map is compared, so a series too many fails a case just as a missing point does.
    for (const Case& c : cases)
        EXPECT_EQ(Feed(c.pieces).Series, c.want) << c.what;
}

TEST(LineNumbers, DecimalCommaWhenChosen) {
    struct Case {
        const char* what;
        QString line;
        TSeriesMap want;
    };
    // The second line is also in Rules, where it gives the four values 3, 5, 1 and 25; here the
    // same text gives two, 3.5 and 1.25, and the column names close up to "1" and "2".
    const Case cases[] = {
        {"between digits", "1,5\n", {{"1", {{0, 1.5}}}}},
        {"with semicolons", "v;3,5;1,25\n", {{"1", {{0, 3.5}}}, {"2", {{0, 1.25}}}}},
        {"named, with a unit", "T=23,5C H=48%\n", {{"T", {{0, 23.5}}}, {"H", {{0, 48}}}}},
        {"a comma before a blank still separates", "1, 5\n", {{"1", {{0, 1}}}, {"2", {{0, 5}}}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Feed({c.line}, false, true).Series, c.want) << c.what;
}

TEST(LineNumbers, SixteenSeriesAtMostAndTheOverflowToldOnce) {
    // 17 columns: the 17th is left out.
    TRun r = Feed({Columns(17)});
    EXPECT_EQ(r.Names.size(), 16u);
    EXPECT_EQ(r.Series.count(QStringLiteral("17")), 0u);
    EXPECT_EQ(r.Series[QStringLiteral("16")], (std::vector<TPoint>{{0, 160}}));
    EXPECT_TRUE(r.Overflow);
    // 16 are fine, with any separators.
    r = Feed({Columns(16, "\t"), Columns(16, " ; ")});
    EXPECT_EQ(r.Names.size(), 16u);
    EXPECT_FALSE(r.Overflow);
    // Names count alike; the known names keep being plotted.
    std::vector<QString> lines;
    // Line k brings the new name n<k> with the value k, so n16 is the seventeenth name and finds
    // no room.
    for (int k = 0; k < 17; ++k)
        lines.push_back(QStringLiteral("n%1:%1\n").arg(k));
    lines.push_back(QStringLiteral("n0:7 n16:8\n"));
    r = Feed(lines);
    EXPECT_EQ(r.Names.size(), 16u);
    // The last line has key 17, not 16: the line before it, "n16:16", took an index although its
    // only number was left out.
    EXPECT_EQ(r.Series[QStringLiteral("n0")], (std::vector<TPoint>{{0, 0}, {17, 7}}));
    EXPECT_TRUE(r.Overflow);

    // Told once, until the series start again.
    TKvLineNumbers n;
    n.Feed(Columns(17), 0);
    // Taking the flag also clears it. The next overflow does not raise it again; only after
    // Restart, which forgets the names too, can it be raised anew.
    EXPECT_TRUE(n.TakeOverflow());
    n.Feed(Columns(17), 0);
    EXPECT_FALSE(n.TakeOverflow());
    n.Restart();
    EXPECT_TRUE(n.Names().empty());
    n.Feed(Columns(17), 0);
    EXPECT_TRUE(n.TakeOverflow());
}

TEST(LineNumbers, TimeAxisTakesTheReadTimeOfTheLinesFirstCharacter) {
    // A line split across pieces has the time of its first piece.
    const TRun r = Feed({"1\n2", "\n3\n", "4"}, true);
    EXPECT_EQ(r.Series.at(QStringLiteral("1")), (std::vector<TPoint>{{0, 1}, {0, 2}, {1, 3}}));
    // Within a piece, the marks of the reads in it: a read that begins in
    // the middle of a line times the next line, not that one.
    struct Case {
        const char* what;
        // Pairs of an offset into the piece and the time from there on.
        TKvLineNumbers::TMarks marks;
        std::vector<TPoint> want;
    };
    // The lines start at offsets 0, 3 and 6, and a line takes the last mark at or before its
    // start. The mark at 4 lies inside "20", so that line keeps time 5 and "30" gets 6. With no
    // mark before it, a line falls back on the piece's time, 9.
    const Case cases[] = {
        {"no marks: the piece's time", {}, {{9, 10}, {9, 20}, {9, 30}}},
        {"a mark at each line", {{0, 5}, {3, 6}, {6, 7}}, {{5, 10}, {6, 20}, {7, 30}}},
        {"a mark inside a line", {{0, 5}, {4, 6}}, {{5, 10}, {5, 20}, {6, 30}}},
        {"characters before the first mark", {{3, 6}}, {{9, 10}, {6, 20}, {6, 30}}},
    };
    for (const Case& c : cases) {
        TKvLineNumbers n;
        n.TimeAxis = true;
        n.Feed(u"10\n20\n30\n", 9, c.marks);
        std::vector<TKvLineNumbers::TPoints> pts;
        n.TakePoints(pts);
        ASSERT_EQ(pts.size(), 1u) << c.what;
        std::vector<TPoint> got;
        for (size_t i = 0; i < pts[0].Keys.size(); ++i)
            got.push_back({pts[0].Keys[i], pts[0].Values[i]});
        EXPECT_EQ(got, c.want) << c.what;
    }
}

TEST(LineNumbers, ReadingStartsAtALineStart) {
    struct Case {
        bool midLine;
        std::vector<TPoint> want;
    };
    for (const Case& c : {Case{true, {{0, 5}}}, Case{false, {{0, 34}, {1, 5}}}}) {
        TKvLineNumbers n;
        n.Feed(u"12", 0); // an unfinished line from before
        n.Resync(c.midLine);
        n.Feed(u"34\n5\n", 0);
        std::vector<TKvLineNumbers::TPoints> pts;
        n.TakePoints(pts);
        ASSERT_EQ(pts.size(), 1u);
        std::vector<TPoint> got;
        for (size_t i = 0; i < pts[0].Keys.size(); ++i)
            got.push_back({pts[0].Keys[i], pts[0].Values[i]});
        EXPECT_EQ(got, c.want) << c.midLine;
    }
}

TEST(LineNumbers, AnEndlessLineIsDroppedUpToItsEnd) {
    TKvLineNumbers n;
    const QString chunk(4096, QLatin1Char('7'));
    // 20 chunks of 4096 make 81920 characters without a line end.
    for (int k = 0; k < 20; ++k)
        n.Feed(chunk, 0);
    // The "1" still belongs to the endless line and goes with it; reading resumes after the first
    // line end, so 2 is the only value.
    n.Feed(u"1\n2\n", 0);
    std::vector<TKvLineNumbers::TPoints> pts;
    n.TakePoints(pts);
    ASSERT_EQ(pts.size(), 1u);
    EXPECT_EQ(pts[0].Values, (std::vector<double>{2}));
}

TEST(SeriesRows, KeysSideBySide) {
    // The container keeps its points sorted by key, which the merge by key builds on.
    auto data = [](std::vector<TPoint> pts) {
        auto d = QSharedPointer<QCPGraphDataContainer>::create();
        for (auto [k, v] : pts)
            d->add(QCPGraphData(k, v));
        return d;
    };
    // Equal keys in one series (lines of one arrival on the time axis) take a row each.
    auto a = data({{0, 1}, {1, 2}, {1, 3}, {4, 4}});
    auto b = data({{1, 10}, {2, 20}});
    auto c = data({});
    // The rows get raw pointers, while a, b and c stay the owners and live until the loop is done.
    TKvSeriesRows rows({{QStringLiteral("a"), a.data()},
                        {QStringLiteral("b"), b.data()},
                        {QStringLiteral("c"), c.data()}});
    QStringList got;
    double key;
    std::vector<const double*> cells;
    while (rows.Next(key, cells)) {
        QString row = QString::number(key);
        // There is one cell per series, in the order given above, and null means no point in this
        // row. It is written as an empty field so that the columns stay in line.
        for (const double* v : cells)
            row += QLatin1Char(',') + (v ? QString::number(*v) : QString());
        got << row;
    }
    // At key 1 series a has two points and b one: the first row pairs 2 with 10, the second holds
    // 3 alone. The empty series c adds no row but keeps its column, hence the comma at the end.
    EXPECT_EQ(got, (QStringList{"0,1,,", "1,2,10,", "1,3,,", "2,,20,", "4,4,,"}));
}
