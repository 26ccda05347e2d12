// The waveform chart: demonstration data, the window, zoom, crosshair,
// colours, bitmap and spreadsheet export, and live series fed by a port.
#include "KvChartTestUtil.h"

#include <QImage>
#include <QMouseEvent>

#include <vector>

namespace {
// Works the waveform chart through the window's own buttons, boxes and mouse handler, then
// compares axis range, series data, labels, pixels and exported files. No port is opened: the
// window starts with two demonstration series, and the batch test adds points straight to a
// series. Values and Window copy a series and the horizontal range into plain values that can be
// compared exactly. Range, automatic scaling and CheckBox10 carry over from one click to the next,
// so the order of steps within a test matters.
std::vector<double> Values(TKvChartSeries* s) {
    std::vector<double> v;
    for (auto it = s->Data()->constBegin(); it != s->Data()->constEnd(); ++it)
        v.push_back(it->value);
    return v;
}
std::pair<double, double> Window(TSplitViewForm& f) {
    double lo, hi;
    f.ChartWindow(lo, hi);
    return {lo, hi};
}
using W = std::pair<double, double>;
} // namespace

TEST(Chart, DemonstrationDataAndLook) {
    TWindowFixture w(0);
    TSplitViewForm& f = *w.Form;
    ASSERT_EQ(f.ChartSeriesCount(), 2);
    TKvChartSeries* s1 = f.CharGetSeries(QStringLiteral("test1"));
    TKvChartSeries* s2 = f.CharGetSeries(QStringLiteral("test2"));
    ASSERT_TRUE(s1 && s2);
    // An empty name gives the first series. Other names must match in case, and an index outside
    // the list gives null rather than the nearest series.
    EXPECT_EQ(f.CharGetSeries(QString()), s1);
    EXPECT_EQ(f.CharGetSeries2(1), s2);
    EXPECT_EQ(f.CharGetSeries2(2), nullptr);
    EXPECT_EQ(f.CharGetSeries2(-1), nullptr);
    EXPECT_EQ(f.CharGetSeries(QStringLiteral("Test1")), nullptr);
    EXPECT_EQ(s1->Color(), QColor(255, 0, 255));
    EXPECT_EQ(s2->Color(), QColor(255, 255, 0));
    EXPECT_EQ(s1->Graph()->pen().width(), 2);

    // Looks the series up by name on each call, so it does not depend on s1 and s2 outliving a
    // click on CheckBox11. A failed ASSERT in here leaves only the lambda, not the test.
    auto check = [&](double lo, double hi) {
        TKvChartSeries* t1 = f.CharGetSeries(QStringLiteral("test1"));
        TKvChartSeries* t2 = f.CharGetSeries(QStringLiteral("test2"));
        std::vector<double> v1 = Values(t1), v2 = Values(t2);
        ASSERT_EQ(v1.size(), 91u);
        // Only the range and wholeness of these values are fixed, not the values themselves.
        for (double y : v1) {
            EXPECT_GE(y, lo);
            EXPECT_LE(y, hi);
            EXPECT_EQ(y, std::floor(y));
        }
        ASSERT_EQ(v2.size(), 90u);
        // A sine with a period of 30 points, moved into the range 0 to 10: points 0 and 15 are
        // both 5. Lifting the other series from 0..19 to 11..30 therefore keeps the two curves
        // apart.
        for (size_t i = 0; i < v2.size(); ++i)
            EXPECT_NEAR(v2[i], (std::sin(2 * M_PI * double(i % 30) / 30) + 1) * 5, 1e-12);
        EXPECT_EQ(t1->Data()->at(90)->key, 90);
        EXPECT_EQ(W(Window(f)), W(0, 90));
    };
    check(11, 30);
    f.CheckBox11->click(); // overlaid: no lift
    check(0, 19);
    f.CheckBox11->click();
    check(11, 30);

    // The look of a reset chart.
    EXPECT_EQ(f.Chart1->axisRect()->backgroundBrush().color(), QColor(Qt::black));
    EXPECT_EQ(f.Chart1->xAxis->tickLabelColor(), QColor(Qt::white));
    EXPECT_EQ(f.Chart1->yAxis->tickLabelColor(), QColor(Qt::white));
    EXPECT_FALSE(f.Chart1->legend->visible());
    // The title must sit in the first layout cell; the cast gives null if another kind of element
    // is there.
    auto* title = qobject_cast<QCPTextElement*>(f.Chart1->plotLayout()->element(0, 0));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->textColor(), QColor(200, 150, 50));
    EXPECT_TRUE(title->textFlags() & Qt::AlignLeft);
    EXPECT_EQ(f.Label16->text(), QStringLiteral("X:"));
    EXPECT_EQ(f.Label17->text(), QStringLiteral("Y: "));
}

TEST(Chart, ZoomShowAllAndRefusals) {
    TWindowFixture w(0);
    TSplitViewForm& f = *w.Form;
    TMessageRecorder msgs;
    EXPECT_TRUE(f.ChartAutomatic());
    f.Button18->click();
    EXPECT_FALSE(f.ChartAutomatic());
    // Each click moves both ends by 10: 0..90 narrows to 10..80, and two widening clicks then lead
    // through 0..90 to -10..100.
    EXPECT_EQ(W(Window(f)), W(10, 80));
    f.Button19->click();
    f.Button19->click();
    EXPECT_EQ(W(Window(f)), W(-10, 100));
    EXPECT_TRUE(msgs.Texts.isEmpty());
    EXPECT_TRUE(f.CheckBox10->isChecked());
    f.Button15->click();
    EXPECT_TRUE(f.ChartAutomatic());
    // Button15 returns to automatic scaling and also clears CheckBox10, which the batch test uses
    // to stop following.
    EXPECT_FALSE(f.CheckBox10->isChecked());
    EXPECT_EQ(W(Window(f)), W(0, 90));

    // Narrowing until the window would turn over.
    struct Step {
        W after;
        const char* message;
    };
    // The expected values fit the upper end moving first. From 40..50 it drops to 40, then the
    // lower end would become 50 and is refused, leaving 40..40. On the next click the upper end
    // would become 30, below 40, so that is refused first and nothing moves. A refused click gives
    // one message, not two.
    const Step steps[] = {{{10, 80}, nullptr},
                          {{20, 70}, nullptr},
                          {{30, 60}, nullptr},
                          {{40, 50}, nullptr},
                          {{40, 40}, "Axis Minimum Value must be <= Maximum"},
                          {{40, 40}, "Axis Maximum Value must be >= Minimum"}};
    for (const Step& s : steps) {
        // Emptied for each step, so a message can only come from the click that follows.
        msgs.Texts.clear();
        f.Button18->click();
        EXPECT_EQ(W(Window(f)), s.after);
        if (s.message)
            EXPECT_EQ(msgs.Texts, QStringList{QString::fromLatin1(s.message)});
        else
            EXPECT_TRUE(msgs.Texts.isEmpty());
    }
    // A range of zero width is not a dead end: widening leads from 40..40 to 30..50.
    f.Button19->click();
    EXPECT_EQ(W(Window(f)), W(30, 50));
}

TEST(Chart, SaveAsBitmapAppendsBmp) {
    TWindowFixture w(0);
    TSplitViewForm& f = *w.Form;
    QString answer;
    f.AskSaveFileName = [&](const QString&, const QString&) { return answer; };
    f.Button22->click(); // cancelled
    EXPECT_TRUE(QDir(w.Dir.path()).entryList({QStringLiteral("*.bmp")}).isEmpty());
    answer = w.Dir.filePath(QStringLiteral("wave.bmp"));
    f.Button22->click();
    // The extension is added even to a name that already has it.
    const QString written = w.Dir.filePath(QStringLiteral("wave.bmp.bmp"));
    EXPECT_FALSE(QFile::exists(answer));
    ASSERT_TRUE(QFile::exists(written));
    EXPECT_TRUE(ReadBytes(written).startsWith("BM"));
    QImage img(written, "BMP");
    EXPECT_FALSE(img.isNull());
    // A point at the left edge, half way down, shows that the dark background is painted into the
    // bitmap too.
    EXPECT_EQ(img.pixelColor(2, img.height() / 2), QColor(Qt::black));
}

TEST(Chart, CrosshairErasesAndReadsOut) {
    TWindowFixture w(0);
    TSplitViewForm& f = *w.Form;
    // The chart's page has to be in front, since the test reads pixels from the screen image. The
    // wait for more than 260 pixels of width leaves room for the pointer at x = 250.
    f.TabSet2->setCurrentIndex(f.Notebook2->count() - 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.Chart1->isVisible() && f.Chart1->width() > 260; }));
    ASSERT_TRUE(KvRunPostedEvents());
    f.Chart1->replot();
    // A vertical line counts as drawn when over 80% of the chart's height is white in its column.
    const int tall = f.Chart1->height() * 8 / 10;
    // White pixels down one column of what is on screen.
    auto whiteIn = [&](int x) {
        QImage img = f.Chart1->grab().toImage();
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            n += img.pixelColor(x, y) == QColor(Qt::white);
        return n;
    };
    // White already in the column without a crosshair, kept as the baseline for the erase check.
    const int quiet = whiteIn(150);
    f.Chart1MouseMove(150, 120);
    EXPECT_TRUE(f.ChartCrosshairShown());
    EXPECT_GT(whiteIn(150), tall);
    // The expected text uses the axis's own conversion from pixels, with 15 significant digits.
    const double x = f.Chart1->xAxis->pixelToCoord(150);
    const double y = f.Chart1->yAxis->pixelToCoord(120);
    EXPECT_EQ(f.Label16->text(), QStringLiteral("X: ") + QString::number(x, 'g', 15));
    EXPECT_EQ(f.Label17->text(), QStringLiteral("Y: ") + QString::number(y, 'g', 15));

    // Moving on erases the old lines.
    f.Chart1MouseMove(250, 60);
    // The two spare pixels allow for the new horizontal line at y = 60, which still crosses column
    // 150.
    EXPECT_LE(whiteIn(150), quiet + 2);
    EXPECT_GT(whiteIn(250), tall);
    const QString lastX = f.Label16->text();

    // Leaving the chart erases and keeps the read-out.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(f.Chart1, &leave);
    EXPECT_FALSE(f.ChartCrosshairShown());
    EXPECT_LE(whiteIn(250), quiet + 2);
    EXPECT_EQ(f.Label16->text(), lastX);

    // A real pointer move over the chart goes the same way.
    QMouseEvent move(QEvent::MouseMove, QPointF(100, 100), f.Chart1->mapToGlobal(QPointF(100, 100)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    // Earlier moves called the handler directly; this one shows that the widget's mouse events
    // lead to it.
    QApplication::sendEvent(f.Chart1, &move);
    EXPECT_TRUE(f.ChartCrosshairShown());

    // Without series the lines still show, the labels stay.
    const QString keep = f.Label16->text();
    // With no series there is nothing to read out, so the labels keep their text while the lines
    // are still drawn.
    f.CharResetSeries();
    f.Chart1MouseMove(10, 10);
    EXPECT_TRUE(f.ChartCrosshairShown());
    EXPECT_EQ(f.Label16->text(), keep);
}

TEST(Chart, SeriesColours) {
    TWindowFixture w(0);
    TSplitViewForm& f = *w.Form;
    QColor answer;
    bool accept = true;
    // The hook stores its colour even when it returns false, so a refusal must be judged by the
    // return value. That is why red must not show up below.
    f.AskChartColor = [&](QColor& c) {
        c = answer;
        return accept;
    };
    answer = QColor(10, 20, 30);
    f.ButtonColor1->click();
    EXPECT_EQ(f.CharGetSeries2(0)->Color(), answer);
    EXPECT_EQ(f.ButtonColor1Symbol, answer);
    answer = QColor(40, 50, 60);
    f.ButtonColor2->click();
    EXPECT_EQ(f.CharGetSeries2(1)->Color(), answer);
    accept = false;
    answer = Qt::red;
    f.ButtonColor1->click();
    EXPECT_EQ(f.CharGetSeries2(0)->Color(), QColor(10, 20, 30));
    // Nothing to colour: nothing happens.
    f.CharInitSeries(false);
    accept = true;
    f.ButtonColor2->click();
    EXPECT_EQ(f.ChartSeriesCount(), 1);
    EXPECT_EQ(f.CharGetSeries2(0)->Color(), QColor(255, 255, 0));
}

TEST(Chart, ExportToSpreadsheet) {
    TWindowFixture w(0);
    TSplitViewForm& f = *w.Form;
    TOpenRecorder opener;
    QString answer;
    f.AskSaveFileName = [&](const QString&, const QString&) { return answer; };
    f.Button20->click(); // cancelled
    EXPECT_TRUE(opener.Opened.isEmpty());

    answer = w.Dir.filePath(QStringLiteral("export.xlsx"));
    f.Button20->click();
    ASSERT_EQ(opener.Opened, QStringList{answer});
    auto cells = ReadSheet(answer);
    EXPECT_EQ(cells[QStringLiteral("A1")], QStringLiteral("X"));
    EXPECT_EQ(cells[QStringLiteral("B1")], QStringLiteral("Y"));
    std::vector<double> ys = Values(f.CharGetSeries2(0));
    for (int i = 0; i < 91; ++i) {
        // Row 1 holds the headers, so point i is in row i + 2 and the 91 points end at row 92.
        const QString row = QString::number(i + 2);
        EXPECT_EQ(cells[QStringLiteral("A") + row].toDouble(), i);
        EXPECT_EQ(cells[QStringLiteral("B") + row].toDouble(), ys[size_t(i)]);
    }
    EXPECT_EQ(cells.count(QStringLiteral("A93")), 0u);
    // Two headers and two cells for each of 91 points, 184 in all. Only the first series is
    // exported.
    EXPECT_EQ(cells.size(), 2u + 2 * 91);

    // No series: the headers only.
    f.CharResetSeries();
    answer = w.Dir.filePath(QStringLiteral("empty.xls"));
    f.Button20->click();
    EXPECT_EQ(ReadSheet(answer).size(), 2u);

    // A folder that is not there: nothing, silently.
    answer = w.Dir.filePath(QStringLiteral("none/x.xlsx"));
    f.Button20->click();
    // The two files written so far; a failed export opens nothing.
    EXPECT_EQ(opener.Opened.size(), 2);
}

TEST(Chart, BatchFollowsAsOneShiftPerPoint) {
    TWindowFixture w(0);
    TSplitViewForm& f = *w.Form;
    // Batches of different sizes end where single points would.
    struct Case {
        std::vector<int> batches;
        W window;
        bool automatic;
    };
    // Up to 31 points the axis stays automatic, showing 0..30 for 31. Beyond that the range is n -
    // 31 to n however the points were grouped: 100 gives 69..100 from one batch, from 20 + 20 + 60
    // or from 31 + 69.
    const Case cases[] = {
        {{31}, {0, 30}, true},     {{32}, {1, 32}, false},           {{1, 30, 1}, {1, 32}, false},
        {{100}, {69, 100}, false}, {{20, 20, 60}, {69, 100}, false}, {{31, 69}, {69, 100}, false},
    };
    for (const Case& c : cases) {
        // Following has to be on for each case, and a new series starts the point count at 0
        // again.
        f.CheckBox10->setChecked(true);
        TKvSeries* s = f.CharInitSeries(true);
        for (int n : c.batches) {
            // The values are all alike because only the number of points moves the window.
            std::vector<double> ys(size_t(n), 7.0);
            s->AddY(ys.data(), n);
        }
        EXPECT_EQ(W(Window(f)), c.window);
        EXPECT_EQ(f.ChartAutomatic(), c.automatic);
    }
    // Single points for comparison, through the window's own shift.
    TKvSeries* s = f.CharInitSeries(true);
    const double one = 1;
    for (int i = 0; i < 100; ++i)
        s->AddY(&one, 1);
    EXPECT_EQ(W(Window(f)), W(69, 100));
    // Following off: the window stays.
    f.Button15->click();
    // Button15 turns following off but leaves automatic scaling on, which would grow with the new
    // point. Zooming once fixes the range, so an unchanged window shows that following is off.
    f.Button18->click();
    const W before = Window(f);
    s->AddY(&one, 1);
    EXPECT_EQ(W(Window(f)), before);
}
