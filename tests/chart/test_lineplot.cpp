// Plotting the numbers of text lines through the window: real ports on
// pseudo-terminals, the chart's series, its commands, the export and the
// stored check boxes.
#include "KvChartTestUtil.h"

#include "chart/KvLinePlot.h"
#include "formats/KvIni.h"

#include <QImage>

#include <chrono>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {
using TPoint = std::pair<double, double>; // key, value
using TSeriesMap = std::map<QString, std::vector<TPoint>>;

std::vector<TPoint> Points(const TKvChartSeries* s) {
    std::vector<TPoint> v;
    for (auto it = s->Data()->constBegin(); it != s->Data()->constEnd(); ++it)
        v.push_back({it->key, it->value});
    return v;
}

// The window with its ports open in the text format and the plot ticked.
struct TPlotWindow : TWindowFixture {
    std::vector<TKvComPortObj*> Objs;
    TOpenRecorder Opener;
    QString Answer; // the save dialog's answer

    explicit TPlotWindow(int ports = 1, bool plot = true) : TWindowFixture(ports) {
        Form->AskSaveFileName = [this](const QString&, const QString&) { return Answer; };
        for (int k = 0; k < ports; ++k) {
            Select(k);
            Form->Button2Click();
            Objs.push_back(Form->GetDeciceByFullName(Name(k)));
        }
        if (plot)
            Form->CheckBoxPlotLines->click();
    }
    TKvLinePlot& Plot() const { return *Form->LinePlot(); }
    // Writes to port k's device and waits until the port has taken it all:
    // two calls make two receive events.
    bool Send(int k, const QByteArray& b) {
        const int64_t before = Objs[size_t(k)]->ComReceiveCount();
        return Ptys[size_t(k)]->write(b) &&
               QTest::qWaitFor(
                   [&] { return Objs[size_t(k)]->ComReceiveCount() >= before + b.size(); }, 5000);
    }
    bool WaitPoints(int64_t n) const {
        return QTest::qWaitFor([&] { return Plot().PointsApplied() >= n; }, 5000);
    }
    // Port k's series by name.
    TSeriesMap Series(int k) const {
        const QString port = Objs[size_t(k)]->Port();
        const QString tail = TKvLinePlot::Title(QString(), port);
        TSeriesMap m;
        for (TKvChartSeries* s : Plot().Series())
            if (s->Title().endsWith(tail))
                m[s->Title().chopped(tail.size())] = Points(s);
        return m;
    }
    QString Title(int k, const QString& name) const {
        return TKvLinePlot::Title(name, Objs[size_t(k)]->Port());
    }
    QString Log(int k) const { return Objs[size_t(k)]->LogMemo()->Text(); }
};
} // namespace

TEST(LinePlot, SeriesPerNameAndPortBesideTheText) {
    TPlotWindow w(2);
    ASSERT_TRUE(w.Send(0, "temp:23.5,hum:48\r\ntemp:24,hum:47.5\r\n"));
    ASSERT_TRUE(w.Send(1, "1,2\n"));
    ASSERT_TRUE(w.WaitPoints(6));
    EXPECT_EQ(w.Series(0),
              (TSeriesMap{{"temp", {{0, 23.5}, {1, 24}}}, {"hum", {{0, 48}, {1, 47.5}}}}));
    EXPECT_EQ(w.Series(1), (TSeriesMap{{"1", {{0, 1}}}, {"2", {{0, 2}}}}));
    // The demonstration curves made way; each series has a colour of its own and a legend entry.
    TSplitViewForm& f = *w.Form;
    EXPECT_EQ(f.ChartSeriesCount(), 4);
    std::set<QRgb> colours;
    for (TKvChartSeries* s : w.Plot().Series())
        colours.insert(s->Color().rgb());
    EXPECT_EQ(colours.size(), 4u);
    EXPECT_TRUE(f.Chart1->legend->visible());
    EXPECT_EQ(f.Chart1->legend->itemCount(), 4);
    // Flat curves at the extremes stay off the frame.
    EXPECT_LT(f.Chart1->yAxis->range().lower, 1);
    EXPECT_GT(f.Chart1->yAxis->range().upper, 48);
    EXPECT_TRUE(f.Chart1->legend->hasItemWithPlottable(
        w.Plot().SeriesOf(w.Objs[0], QStringLiteral("temp"))->Graph()));
    // The log shows the lines as ever.
    EXPECT_TRUE(w.Log(0).contains(QStringLiteral("temp:23.5,hum:48\r\ntemp:24,hum:47.5")))
        << w.Log(0).toStdString();
    EXPECT_TRUE(w.Log(1).contains(QStringLiteral("1,2"))) << w.Log(1).toStdString();
}

TEST(LinePlot, SeriesTakeTheChosenColoursInOrder) {
    TPlotWindow w(1);
    TSplitViewForm& f = *w.Form;
    const QColor chosen[] = {QColor(20, 60, 200), QColor(230, 130, 10)};
    for (int k = 0; k < 2; ++k) {
        f.AskChartColor = [&](QColor& c) {
            c = chosen[k];
            return true;
        };
        (k == 0 ? f.ButtonColor1 : f.ButtonColor2)->click();
    }
    ASSERT_TRUE(w.Send(0, "a:1,b:2,c:3\n"));
    ASSERT_TRUE(w.WaitPoints(3));
    auto colourOf = [&](const char* name) {
        return w.Plot().SeriesOf(w.Objs[0], QString::fromLatin1(name))->Color();
    };
    EXPECT_EQ(colourOf("a"), chosen[0]);
    EXPECT_EQ(colourOf("b"), chosen[1]);
    EXPECT_NE(colourOf("c"), chosen[0]);
    EXPECT_NE(colourOf("c"), chosen[1]);
}

TEST(LinePlot, LinesAsThePortReceivesThem) {
    struct Case {
        const char* what;
        bool prefixes; // line number, date and time in the log
        std::vector<QByteArray> pieces;
        TSeriesMap want;
    };
    const TSeriesMap twoColumns{{"1", {{0, 5}, {1, 7}}}, {"2", {{0, 6}, {1, 8}}}};
    const TSeriesMap temp{{"temp", {{0, 23.5}}}};
    const Case cases[] = {
        {"LF endings", false, {"5,6\n7,8\n"}, twoColumns},
        {"CR LF endings", false, {"5,6\r\n7,8\r\n"}, twoColumns},
        {"prefixes on", true, {"5,6\r\n7,8\r\n"}, twoColumns},
        {"a line split across two receive events", false, {"temp:2", "3.5\r\n"}, temp},
        {"split, with prefixes on", true, {"temp:2", "3.5\r\n"}, temp},
        {"CR and LF in two receive events", true, {"temp:23.5\r", "\n"}, temp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TPlotWindow w;
        if (c.prefixes) {
            for (QCheckBox* b : {w.Form->CheckBox4, w.Form->CheckBox3, w.Form->CheckBox25})
                b->click();
            ASSERT_TRUE(w.Objs[0]->ShowLineNumber() && w.Objs[0]->ShowDate() &&
                        w.Objs[0]->ShowTime());
        }
        int64_t points = 0;
        for (const auto& [name, pts] : c.want)
            points += int64_t(pts.size());
        for (const QByteArray& piece : c.pieces)
            ASSERT_TRUE(w.Send(0, piece));
        // A last line behind them: once it is drawn, all before it is.
        ASSERT_TRUE(w.Send(0, "end:1\n"));
        ASSERT_TRUE(w.WaitPoints(points + 1));
        TSeriesMap got = w.Series(0);
        EXPECT_EQ(got.erase(QStringLiteral("end")), 1u);
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(w.Plot().PointsApplied(), points + 1);
    }
}

// On the time axis a line's x is when its first character was read, not
// when the text reached the window: two lines read apart while the window's
// thread was kept from taking them reach it together and keep their times.
TEST(LinePlot, TimeAxisTakesTheReadTimeOfEachLine) {
    TPlotWindow w;
    w.Form->CheckBoxPlotTime->click();
    ASSERT_TRUE(w.Plot().TimeAxis());
    ASSERT_TRUE(w.Send(0, "first:0\n"));
    ASSERT_TRUE(w.WaitPoints(1));
    TKvComPortObj* o = w.Objs[0];
    // Waits for the port's reader without turning the window's event loop.
    const auto read = [o](qint64 n) {
        for (int k = 0; k < 10000; ++k) {
            if (o->BytesWaiting() >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };
    ASSERT_TRUE(w.Ptys[0]->write("a:1\n"));
    ASSERT_TRUE(read(4));
    // Read apart: the reader gives reads within a millisecond one time.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(w.Ptys[0]->write("a:2\n"));
    ASSERT_TRUE(read(8));
    ASSERT_TRUE(w.WaitPoints(3));
    const std::vector<TPoint> a = w.Series(0).at(QStringLiteral("a"));
    ASSERT_EQ(a.size(), 2u);
    EXPECT_GT(a[0].first, 0);
    EXPECT_GT(a[1].first, a[0].first);
}

TEST(LinePlot, TheLogIsTheSameWithOrWithoutThePlot) {
    const QByteArray pieces[] = {"a:1,b:2\r\nhel", "lo\r\n3 4", "\r\n\r\n5\n"};
    for (bool lineNumbers : {false, true}) {
        QString logs[2];
        for (bool plot : {false, true}) {
            TPlotWindow w(1, plot);
            if (lineNumbers)
                w.Form->CheckBox4->click();
            for (const QByteArray& p : pieces)
                ASSERT_TRUE(w.Send(0, p));
            ASSERT_TRUE(KvDisplaySettled(w.Objs[0]));
            ASSERT_TRUE(KvRunPostedEvents());
            if (plot) {
                ASSERT_TRUE(w.WaitPoints(5));
            }
            // Each run has a pseudo-terminal of its own, whose name may differ.
            logs[plot] = w.Log(0).replace(w.Objs[0]->Port(), QStringLiteral("<port>"));
        }
        EXPECT_TRUE(logs[0].contains(QStringLiteral("hello"))) << logs[0].toStdString();
        EXPECT_EQ(logs[1], logs[0]) << lineNumbers;
    }
}

TEST(LinePlot, SeventeenColumnsAreNotedOnce) {
    TPlotWindow w;
    QByteArray line;
    for (int k = 1; k <= 17; ++k)
        line += QByteArray::number(k) + (k < 17 ? "," : "\r\n");
    ASSERT_TRUE(w.Send(0, line));
    ASSERT_TRUE(w.Send(0, line));
    ASSERT_TRUE(w.Send(0, "99\r\n"));
    ASSERT_TRUE(w.WaitPoints(16 + 16 + 1));
    const TSeriesMap got = w.Series(0);
    EXPECT_EQ(got.size(), 16u);
    EXPECT_EQ(got.count(QStringLiteral("17")), 0u);
    EXPECT_EQ(got.at(QStringLiteral("1")), (std::vector<TPoint>{{0, 1}, {1, 1}, {2, 99}}));
    EXPECT_EQ(w.Log(0).count(QStringLiteral("more than 16 series")), 1) << w.Log(0).toStdString();
}

TEST(LinePlot, ChartCommandsWorkOnTheSeries) {
    TPlotWindow w;
    TSplitViewForm& f = *w.Form;
    auto window = [&] {
        double lo, hi;
        f.ChartWindow(lo, hi);
        return TPoint{lo, hi};
    };
    QByteArray lines;
    for (int k = 0; k < 100; ++k)
        lines += QByteArray::number(k) + "\n";
    ASSERT_TRUE(f.CheckBox10->isChecked());
    ASSERT_TRUE(w.Send(0, lines));
    ASSERT_TRUE(w.WaitPoints(100));
    // Following: the newest line at the right edge of a window 30 wide.
    EXPECT_EQ(window(), TPoint(69, 99));
    EXPECT_FALSE(f.ChartAutomatic());
    // Show all stops following and shows every line, also those that come.
    f.Button15->click();
    EXPECT_EQ(window(), TPoint(0, 99));
    ASSERT_TRUE(w.Send(0, "100\n"));
    ASSERT_TRUE(w.WaitPoints(101));
    EXPECT_EQ(window(), TPoint(0, 100));
    f.Button18->click();
    EXPECT_EQ(window(), TPoint(10, 90));
    // Following again keeps the width.
    f.CheckBox10->setChecked(true);
    ASSERT_TRUE(w.Send(0, "101\n"));
    ASSERT_TRUE(w.WaitPoints(102));
    EXPECT_EQ(window(), TPoint(21, 101));

    // The picture shows the curve and its legend.
    w.Answer = w.Dir.filePath(QStringLiteral("plot.bmp"));
    f.Button22->click();
    const QImage picture(w.Answer + QStringLiteral(".bmp"), "BMP");
    ASSERT_FALSE(picture.isNull());
    const QColor curve = w.Plot().Series().at(0)->Color();
    int curvePixels = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            curvePixels += picture.pixelColor(x, y) == curve;
    EXPECT_GT(curvePixels, 20);

    // Clear removes the port's series; its lines count from 0 again.
    f.Button21->click();
    EXPECT_TRUE(w.Plot().Series().empty());
    EXPECT_EQ(f.ChartSeriesCount(), 0);
    ASSERT_TRUE(w.Send(0, "5\n"));
    ASSERT_TRUE(w.WaitPoints(103));
    EXPECT_EQ(w.Series(0), (TSeriesMap{{"1", {{0, 5}}}}));

    // The time axis starts the series afresh; x is seconds since then.
    f.CheckBoxPlotTime->click();
    EXPECT_TRUE(w.Plot().Series().empty());
    ASSERT_TRUE(w.Send(0, "1\n"));
    ASSERT_TRUE(w.WaitPoints(104));
    ASSERT_TRUE(w.Send(0, "2\n"));
    ASSERT_TRUE(w.WaitPoints(105));
    const std::vector<TPoint> timed = w.Series(0).at(QStringLiteral("1"));
    ASSERT_EQ(timed.size(), 2u);
    EXPECT_GE(timed[0].first, 0);
    EXPECT_LE(timed[0].first, timed[1].first);
    EXPECT_LT(timed[1].first, 60);

    // Unticked: lines are no longer read; the series stay.
    f.CheckBoxPlotLines->click();
    ASSERT_TRUE(w.Send(0, "3\n"));
    ASSERT_TRUE(KvRunPostedEvents());
    f.CheckBoxPlotLines->click();
    ASSERT_TRUE(w.Send(0, "4\n"));
    ASSERT_TRUE(w.WaitPoints(106));
    const std::vector<TPoint> after = w.Series(0).at(QStringLiteral("1"));
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[2].second, 4);
}

TEST(LinePlot, ExportWritesOneColumnPerSeries) {
    TPlotWindow w;
    ASSERT_TRUE(w.Send(0, "a:1,b:2\r\na:3\r\nb:4\r\nq\"t=5\r\n"));
    ASSERT_TRUE(w.WaitPoints(5));
    w.Answer = w.Dir.filePath(QStringLiteral("plot.xlsx"));
    w.Form->Button20->click();
    ASSERT_EQ(w.Opener.Opened, QStringList{w.Answer});

    const QString a = w.Title(0, QStringLiteral("a")), b = w.Title(0, QStringLiteral("b")),
                  q = w.Title(0, QStringLiteral("q\"t"));
    std::map<QString, QString> cells = ReadSheet(w.Answer);
    for (auto& [cell, text] : cells)
        text.replace(QLatin1String("&quot;"), QLatin1String("\""));
    const std::map<QString, QString> want{
        {"A1", "X"}, {"B1", a},   {"C1", b},   {"D1", q}, // headers
        {"A2", "0"}, {"B2", "1"}, {"C2", "2"},            // a line with both
        {"A3", "1"}, {"B3", "3"},                         // a alone
        {"A4", "2"}, {"C4", "4"},                         // b alone
        {"A5", "3"}, {"D5", "5"},
    };
    EXPECT_EQ(cells, want);

    const QString csv = w.ReadFile(w.Dir.filePath(QStringLiteral("plot.csv")));
    const QString quoted = QLatin1Char('"') + QString(q).replace(u"\""_s, u"\"\""_s) + u"\""_s;
    EXPECT_EQ(csv, u"X,"_s + a + u","_s + b + u","_s + quoted +
                       u"\r\n0,1,2,\r\n1,3,,\r\n2,,4,\r\n3,,,5\r\n"_s);

    // A name ending in .csv gets the CSV file alone.
    w.Answer = w.Dir.filePath(QStringLiteral("only.csv"));
    w.Form->Button20->click();
    EXPECT_EQ(w.ReadFile(w.Answer), csv);
    // A folder that is not there: told in the main log.
    w.Answer = w.Dir.filePath(QStringLiteral("none/x.xlsx"));
    w.Form->Button20->click();
    EXPECT_TRUE(w.Form->Memo1->Text().contains(QStringLiteral("Can not write ") +
                                               w.Dir.filePath(QStringLiteral("none/x.csv"))));
}

TEST(LinePlot, CheckBoxesStoredRestoredAndCaptioned) {
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data")) + QLatin1Char('/');
    const QString iniName = data + QStringLiteral("Setting/Kelvaro.ini");
    auto start = [&] {
        qputenv("KELVARO_DATA_DIR", data.toLocal8Bit());
        qputenv("HOME", dir.path().toLocal8Bit());
        qputenv("KELVARO_EXTRA_PORTS", QByteArray());
        auto f = std::make_unique<TSplitViewForm>();
        f->FormCreate();
        f->CheckBox1->setChecked(false);
        f->show();
        return f;
    };
    struct Step {
        bool tickLines, tickTime;
    };
    auto f = start();
    // Off when nothing is stored.
    EXPECT_FALSE(f->CheckBoxPlotLines->isChecked());
    EXPECT_FALSE(f->CheckBoxPlotTime->isChecked());
    EXPECT_FALSE(f->LinePlot()->Enabled());
    f->UpdateUiLaunguage(QStringLiteral("EN"));
    EXPECT_EQ(f->CheckBoxPlotLines->text(), QStringLiteral("Plot numbers in text lines"));
    EXPECT_EQ(f->CheckBoxPlotTime->text(), QStringLiteral("Time axis"));
    f->UpdateUiLaunguage(QStringLiteral("CN"));
    EXPECT_EQ(f->CheckBoxPlotLines->text(), QStringLiteral("绘制文本行中的数字"));
    EXPECT_EQ(f->CheckBoxPlotTime->text(), QStringLiteral("时间轴"));
    for (const Step s : {Step{true, true}, Step{true, false}, Step{false, true}}) {
        f->CheckBoxPlotLines->setChecked(s.tickLines);
        f->CheckBoxPlotTime->setChecked(s.tickTime);
        f->close();
        f = start();
        EXPECT_EQ(f->CheckBoxPlotLines->isChecked(), s.tickLines);
        EXPECT_EQ(f->CheckBoxPlotTime->isChecked(), s.tickTime);
        EXPECT_EQ(f->LinePlot()->Enabled(), s.tickLines);
        EXPECT_EQ(f->LinePlot()->TimeAxis(), s.tickTime);
    }
    f->close();
    // Their own section, not among the preferences.
    const TKvIniFile ini(iniName);
    const QStringList prefs = ini.ReadSection(QStringLiteral("MyPreference"));
    EXPECT_FALSE(prefs.contains(QStringLiteral("TextLines"), Qt::CaseInsensitive));
    EXPECT_FALSE(prefs.contains(QStringLiteral("TimeAxis"), Qt::CaseInsensitive));
    EXPECT_EQ(ini.ReadSection(QStringLiteral("LinePlot")),
              (QStringList{QStringLiteral("TextLines"), QStringLiteral("TimeAxis"),
                           QStringLiteral("DecimalComma")}));
    // Both language files keep their keys.
    for (const char* lang : {"Lang_CN.ini", "Lang_EN.ini"}) {
        const TKvIniFile file(data + QStringLiteral("Setting/") + QLatin1String(lang));
        EXPECT_EQ(file.ReadSection(QStringLiteral("LANGUAGE")).size(), 56) << lang;
    }
}

// Readings as devices print them: lone CR endings, units, a decimal comma
// when chosen; the export dialog offers the workbook first, then CSV.
TEST(LinePlot, ReadingsAsDevicesPrintThemAndTheExportDialog) {
    TPlotWindow w;
    ASSERT_TRUE(w.Send(0, "T=23.5C H=48%\rT=23.6C H=49%\rT=23.7C H=50%\r"));
    ASSERT_TRUE(w.WaitPoints(6));
    TSeriesMap got = w.Series(0);
    EXPECT_EQ(got[QStringLiteral("T")], (std::vector<TPoint>{{0, 23.5}, {1, 23.6}, {2, 23.7}}));
    EXPECT_EQ(got[QStringLiteral("H")], (std::vector<TPoint>{{0, 48}, {1, 49}, {2, 50}}));
    w.Form->CheckBoxPlotComma->click();
    ASSERT_TRUE(w.Form->LinePlot()->DecimalComma());
    ASSERT_TRUE(w.Send(0, "v;3,5\r\n"));
    ASSERT_TRUE(w.WaitPoints(7));
    EXPECT_EQ(w.Series(0)[QStringLiteral("1")], (std::vector<TPoint>{{3, 3.5}}));

    for (const char* lang : {"EN", "CN"}) {
        SCOPED_TRACE(lang);
        w.Form->UpdateUiLaunguage(QLatin1String(lang));
        QString filter;
        w.Form->AskSaveFileName = [&](const QString& f, const QString&) {
            filter = f;
            return QString();
        };
        w.Form->Button20->click();
        const QStringList parts = filter.split(QLatin1Char('|'));
        ASSERT_GE(parts.size(), 4);
        EXPECT_EQ(parts[1], QStringLiteral(".xlsx"));
        EXPECT_EQ(parts[3], QStringLiteral(".csv"));
        const bool chinese = std::any_of(filter.begin(), filter.end(),
                                         [](QChar c) { return c.unicode() >= 0x4E00; });
        EXPECT_EQ(chinese, QLatin1String(lang) == QLatin1String("CN"));
    }
}

// A series keeps its newest points up to the bound; the drop is said once in
// the port's log, and the export says it holds only the kept part.
TEST(LinePlot, HistoryIsBoundedPerSeries) {
    TPlotWindow w;
    w.Plot().MaxPoints = 10;
    QByteArray lines;
    for (int k = 0; k < 25; ++k)
        lines += "v=" + QByteArray::number(k) + "\n";
    ASSERT_TRUE(w.Send(0, lines));
    ASSERT_TRUE(w.WaitPoints(25));
    std::vector<TPoint> kept = w.Series(0)[QStringLiteral("v")];
    ASSERT_EQ(kept.size(), 10u);
    EXPECT_EQ(kept.front(), (TPoint{15, 15}));
    EXPECT_EQ(kept.back(), (TPoint{24, 24}));
    ASSERT_TRUE(w.Send(0, "v=25\nv=26\n"));
    ASSERT_TRUE(w.WaitPoints(27));
    EXPECT_EQ(w.Series(0)[QStringLiteral("v")].size(), 10u);
    EXPECT_EQ(w.Log(0).count(QStringLiteral("older points are dropped")), 1);
    w.Answer = w.Dir.filePath(QStringLiteral("kept.csv"));
    w.Form->Button20->click();
    EXPECT_TRUE(w.Form->Memo1->Text().contains(QStringLiteral("holds only its last 10 points")));
}

// A line counter among the numbers flattens the others: its legend item hides
// it, and the right button puts a series on the second axis; the choices are
// kept by name for the next start.
TEST(LinePlot, LegendItemsChooseTheSeriesShown) {
    TPlotWindow w;
    ASSERT_TRUE(w.Send(0, "line 200123 temp:23.5\nline 200124 temp:23.6\n"));
    ASSERT_TRUE(w.WaitPoints(4));
    QCustomPlot* chart = w.Form->Chart1;
    TKvChartSeries* counter = w.Plot().SeriesOf(w.Objs[0], QStringLiteral("1"));
    TKvChartSeries* temp = w.Plot().SeriesOf(w.Objs[0], QStringLiteral("temp"));
    ASSERT_TRUE(counter && temp);
    ASSERT_GT(chart->yAxis->range().upper, 1000);
    // Clicked where the user clicks: the middle of the item, with the
    // pointer (and so the crosshair) over it.
    auto click = [&](TKvChartSeries* s, Qt::MouseButton button) {
        chart->replot();
        const QPoint at = chart->legend->itemWithPlottable(s->Graph())->rect().center();
        QTest::mouseMove(chart, at);
        QTest::mouseClick(chart, button, Qt::NoModifier, at);
    };
    click(counter, Qt::LeftButton);
    EXPECT_FALSE(counter->Graph()->visible());
    EXPECT_TRUE(temp->Graph()->visible());
    EXPECT_LT(chart->yAxis->range().upper, 100);
    click(temp, Qt::RightButton);
    EXPECT_EQ(temp->Graph()->valueAxis(), chart->yAxis2);
    EXPECT_TRUE(chart->yAxis2->visible());
    // Kept by name for the next start.
    w.Form->close();
    TSplitViewForm again;
    again.FormCreate();
    EXPECT_TRUE(again.LinePlot()->IsHidden(QStringLiteral("1")));
    EXPECT_FALSE(again.LinePlot()->IsHidden(QStringLiteral("temp")));
    EXPECT_TRUE(again.LinePlot()->OnSecondAxis(QStringLiteral("temp")));
    again.close();
}
