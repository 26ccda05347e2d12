// Waveform chart page of the main window.
#include "chart/KvChartSeries.h"
#include "logview/KvMessage.h"
#include "shell/KvSplitViewForm.h"

#include <QColorDialog>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

namespace {
// Sees the pointer leave the chart, where no move event follows.
class TKvLeaveWatcher : public QObject {
public:
    TKvLeaveWatcher(QObject* parent, std::function<void()> f)
        : QObject(parent), FOnLeave(std::move(f)) {}

protected:
    // Returning false lets the event go on to the chart, so the filter watches without changing
    // how the chart behaves.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Leave)
            FOnLeave();
        return false;
    }

private:
    std::function<void()> FOnLeave;
};

// Fifteen significant digits hide binary rounding: 0.1 + 0.2 shows as 0.3, not
// 0.30000000000000004.
QString ShortestDecimal(double v) {
    return QString::number(v, 'g', 15);
}

QIcon SwatchIcon(const QColor& c) {
    QPixmap pm(14, 14);
    pm.fill(c);
    return QIcon(pm);
}
} // namespace

// Creates the chart, its title and the crosshair. It must run before ConnectChartHandlers, which
// connects to Chart1.
void TSplitViewForm::BuildChartPage(QWidget* page) {
    auto* l = new QVBoxLayout(page);
    l->setContentsMargins(0, 0, 0, 0);
    Chart1 = new QCustomPlot(page);
    Chart1->setObjectName(QStringLiteral("Chart1"));
    Chart1->setMouseTracking(true);
    Chart1->setPlottingHint(QCP::phFastPolylines, true);
    Chart1->setNoAntialiasingOnDrag(true);
    l->addWidget(Chart1);

    // A new row 0 pushes the axis rectangle down, which leaves the place above it free for the
    // title.
    Chart1->plotLayout()->insertRow(0);
    FChartTitle = new QCPTextElement(Chart1, QString());
    FChartTitle->setTextFlags(Qt::AlignLeft | Qt::AlignVCenter);
    Chart1->plotLayout()->addElement(0, 0, FChartTitle);

    // The crosshair lives on the buffered overlay: moving it redraws nothing else.
    QCPLayer* overlay = Chart1->layer(QStringLiteral("overlay"));
    overlay->setMode(QCPLayer::lmBuffered);
    // Both ends of each line use absolute pixel positions, so Chart1MouseMove can pass pointer
    // coordinates straight in, and a change of the axis ranges doesn't move the crosshair.
    for (QCPItemLine** line : {&FCrossV, &FCrossH}) {
        *line = new QCPItemLine(Chart1);
        (*line)->setLayer(overlay);
        (*line)->setClipToAxisRect(false);
        (*line)->setPen(QPen(Qt::white, 1, Qt::SolidLine));
        (*line)->start->setType(QCPItemPosition::ptAbsolute);
        (*line)->end->setType(QCPItemPosition::ptAbsolute);
        (*line)->setVisible(false);
        (*line)->setSelectable(false);
    }

    // A zoom by the mouse sets the window by hand.
    connect(Chart1->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), Chart1,
            [this](const QCPRange& r) {
                // Ranges set by ChartApplyWindow arrive here too. Without this test the first
                // redraw would count as a zoom by hand and end the automatic window.
                if (FChartSettingRange)
                    return;
                FChartAuto = false;
                FChartLo = r.lower;
                FChartHi = r.upper;
            });
    // Comes last because the reset styles the title and hides the crosshair lines made above.
    CharResetSeries();
}

void TSplitViewForm::ConnectChartHandlers() {
    auto* row = new QHBoxLayout(Panel15);
    row->setContentsMargins(0, 0, 0, 0);
    Label16 = new QLabel(QStringLiteral("X:"), Panel15);
    Label16->setObjectName(QStringLiteral("Label16"));
    Label17 = new QLabel(QStringLiteral("Y: "), Panel15);
    Label17->setObjectName(QStringLiteral("Label17"));
    row->addWidget(Label16, 1);
    row->addWidget(Label17, 1);

    Button15->setText(QStringLiteral("全屏显示所有数据"));
    Button21->setText(QStringLiteral("清除图表数据"));
    Button18->setText(QStringLiteral("放大图形 ZOOM OUT"));
    Button19->setText(QStringLiteral("缩小图形 ZOOM IN"));
    ButtonColor1->setText(QStringLiteral("设置图形 1 的颜色"));
    ButtonColor2->setText(QStringLiteral("设置图形 2 的颜色"));
    Button20->setText(QStringLiteral("将数据导出到EXCEL"));
    Button22->setText(QStringLiteral("将图形保存为图片"));
    CheckBox10->setText(QStringLiteral("图形跟随向左滚动 "));
    // The check boxes get their state before the handlers are connected, and clicked isn't raised
    // by setChecked anyway, so CheckBox11Click doesn't fill the chart at start.
    CheckBox10->setChecked(true);
    CheckBox11->setText(QStringLiteral("图形叠加在一起"));
    CheckBox11->setChecked(false);
    ButtonColor1->setIcon(SwatchIcon(ButtonColor1Symbol));
    ButtonColor2->setIcon(SwatchIcon(ButtonColor2Symbol));

    connect(Button15, &QPushButton::clicked, this, [this] { Button15Click(); });
    connect(Button18, &QPushButton::clicked, this, [this] { Button18Click(); });
    connect(Button19, &QPushButton::clicked, this, [this] { Button19Click(); });
    connect(Button20, &QPushButton::clicked, this, [this] { Button20Click(); });
    connect(Button21, &QPushButton::clicked, this, [this] { Button21Click(); });
    connect(Button22, &QPushButton::clicked, this, [this] { Button22Click(); });
    connect(ButtonColor1, &QPushButton::clicked, this, [this] {
        ChartColorButton(ButtonColor1, ButtonColor1Symbol, &TSplitViewForm::ButtonColor1Click);
    });
    connect(ButtonColor2, &QPushButton::clicked, this, [this] {
        ChartColorButton(ButtonColor2, ButtonColor2Symbol, &TSplitViewForm::ButtonColor2Click);
    });
    connect(CheckBox11, &QCheckBox::clicked, this, [this] { CheckBox11Click(); });
    connect(Chart1, &QCustomPlot::mouseMove, this,
            [this](QMouseEvent* e) { Chart1MouseMove(e->pos().x(), e->pos().y()); });
    // The position (-1, -1) lies outside the chart, so Chart1MouseMove just hides the crosshair.
    // The chart owns the watcher and frees it.
    Chart1->installEventFilter(new TKvLeaveWatcher(Chart1, [this] { Chart1MouseMove(-1, -1); }));

    // Capture controls of the left panel; a choice made by program runs nothing.
    connect(ComboBox7, &QComboBox::activated, this, [this] { ComboBox7Change(); });
    connect(Button13, &QPushButton::clicked, this, [this] { Button13Click(); });
    connect(Button14, &QPushButton::clicked, this, [this] { Button14Click(); });
}

// Stores the new colour before it calls the click handler, because that handler reads it from the
// symbol. On cancel the colour, the icon and the series stay as they were.
void TSplitViewForm::ChartColorButton(QPushButton* button, QColor& symbol,
                                      void (TSplitViewForm::*click)()) {
    QColor c = symbol;
    bool chosen;
    if (AskChartColor) {
        chosen = AskChartColor(c);
    } else {
        c = QColorDialog::getColor(symbol, this);
        // The dialog reports a cancel as an invalid colour.
        chosen = c.isValid();
    }
    if (!chosen)
        return;
    symbol = c;
    button->setIcon(SwatchIcon(c));
    (this->*click)();
}

// Empties the chart and returns it to the automatic window. Each TKvChartSeries is a child of its
// graph and is destroyed with it, so pointers taken before this call must not be used afterwards.
void TSplitViewForm::CharResetSeries() {
    Chart1->clearGraphs();
    FChartAuto = true;
    // The look of a fresh chart, then ours.
    Chart1->legend->setVisible(false);
    // Dragging and wheel zoom are off. Instead, a rectangle drawn with the mouse zooms, and the
    // range handler set up in BuildChartPage then records the new window.
    Chart1->setInteractions(QCP::Interactions());
    Chart1->setSelectionRectMode(QCP::srmZoom);
    Chart1->setBackground(Qt::black);
    Chart1->axisRect()->setBackground(Qt::black);
    FChartTitle->setVisible(true);
    FChartTitle->setTextColor(QColor(200, 150, 50));
    FChartTitle->setTextFlags(Qt::AlignLeft | Qt::AlignVCenter);
    for (QCPAxis* a : {Chart1->xAxis, Chart1->yAxis}) {
        a->setVisible(true);
        a->setTickLabelColor(Qt::white);
        a->setSelectedTickLabelColor(Qt::white);
        a->setLabelColor(Qt::white);
        a->setBasePen(QPen(Qt::white));
        a->setTickPen(QPen(Qt::white));
        a->setSubTickPen(QPen(Qt::white));
        a->grid()->setPen(QPen(QColor(60, 60, 60), 0, Qt::DotLine));
    }
    FCrossShown = false;
    FCrossV->setVisible(false);
    FCrossH->setVisible(false);
    ChartRedraw();
}

// A title already on the chart returns the existing series, with its old colour. An empty title
// adds a new graph each time, and needs the extra test because CharGetSeries answers it with the
// first series.
TKvChartSeries* TSplitViewForm::CharAddSeries(int32_t, const QString& title, const QColor& color) {
    if (TKvChartSeries* s = CharGetSeries(title); s && !title.isEmpty())
        return s;
    QCPGraph* g = Chart1->addGraph();
    g->setName(title);
    g->setLineStyle(QCPGraph::lsLine);
    g->setScatterStyle(QCPScatterStyle::ssNone);
    g->setAdaptiveSampling(true);
    g->setAntialiased(false);
    g->setPen(QPen(color, 2));
    auto* s = new TKvChartSeries(g);
    // Lets the window follow new points: the series reports how many points it had before and how
    // many were added.
    s->OnPointsAdded = [this](TKvChartSeries* series, qint64 before, int count) {
        ChartPointsAdded(series, before, count);
    };
    return s;
}

int TSplitViewForm::ChartSeriesCount() const {
    return Chart1->graphCount();
}

// Graphs count from 0 in the order they were added. The result is null for an index out of range
// or a graph without a TKvChartSeries child, so callers check it.
TKvChartSeries* TSplitViewForm::CharGetSeries2(int32_t index) const {
    if (index < 0 || index >= Chart1->graphCount())
        return nullptr;
    return Chart1->graph(index)->findChild<TKvChartSeries*>(QString(), Qt::FindDirectChildrenOnly);
}

// An empty title stands for the first series; otherwise the first graph with exactly this name
// wins.
TKvChartSeries* TSplitViewForm::CharGetSeries(const QString& title) const {
    if (title.isEmpty())
        return CharGetSeries2(0);
    for (int i = 0; i < Chart1->graphCount(); ++i)
        if (Chart1->graph(i)->name() == title)
            return CharGetSeries2(i);
    return nullptr;
}

void TSplitViewForm::CharAppendBuffData(TKvChartSeries* fastLineSeries, int32_t base,
                                        const double* buff, int32_t length) {
    if (!fastLineSeries || length <= 0 || !buff)
        return;
    fastLineSeries->Append(buff, length, base);
    ChartRedraw();
}

// A batch of one; the address of the parameter is valid for the length of the call.
void TSplitViewForm::CharAppendData(TKvChartSeries* fastLineSeries, int32_t base, double data) {
    CharAppendBuffData(fastLineSeries, base, &data, 1);
}

// Fills a cleared chart with sample curves: 91 random whole numbers from 0 to 19, and a sine
// between 0 and 10.
void TSplitViewForm::CharInit(bool bOver) {
    CharResetSeries();
    TKvChartSeries* s1 = CharAddSeries(0, QStringLiteral("test1"), ButtonColor1Symbol);
    TKvChartSeries* s2 = CharAddSeries(0, QStringLiteral("test2"), ButtonColor2Symbol);
    constexpr int kPoints = 91, kPeriod = 30;
    double ys[kPoints];
    for (double& y : ys)
        y = QRandomGenerator::global()->bounded(20);
    CharAppendBuffData(s1, bOver ? 0 : 11, ys, kPoints);
    // 91 / 30 is about 3.03 and rounds to 3, so the sine gets 90 points, appended one period at a
    // time.
    const int periods = int(std::lround(double(kPoints) / kPeriod));
    double wave[kPeriod];
    for (int i = 0; i < kPeriod; ++i)
        wave[i] = (std::sin(2 * std::numbers::pi * i / kPeriod) + 1) * 5;
    for (int p = 0; p < periods; ++p)
        CharAppendBuffData(s2, 0, wave, kPeriod);
}

// The port must not be null. The chart is cleared first, so series that other ports drew there go
// as well.
void TSplitViewForm::CharAttachSeries(TKvComPortObj* obj) {
    obj->SetFastLineSeries(CharInitSeries(true));
}

TKvChartSeries* TSplitViewForm::CharInitSeries(bool) {
    CharResetSeries();
    return CharAddSeries(0, QStringLiteral("test1"), QColor(255, 255, 0));
}

// Gives the X range to show. By hand it is the stored pair; automatic, with last keys of 40 and
// 99, it is 0 to 99, and without points 0 to 0.
void TSplitViewForm::ChartWindow(double& lo, double& hi) const {
    if (!FChartAuto) {
        lo = FChartLo;
        hi = FChartHi;
        return;
    }
    // All points: from 0 to the largest key (the waveform's keys are its
    // points' indexes).
    double last = 0;
    // Points are sorted by key, so the last one has the largest. The count test keeps the step
    // back from the end valid.
    for (int i = 0; i < Chart1->graphCount(); ++i)
        if (const QCPGraph* g = Chart1->graph(i); g->dataCount() > 0)
            last = std::max(last, (g->data()->constEnd() - 1)->key);
    lo = 0;
    hi = last;
}

// Sets the X range from the current window and fits each value axis to the visible series drawn on
// it.
void TSplitViewForm::ChartApplyWindow() {
    double lo, hi;
    ChartWindow(lo, hi);
    // The plot cannot show an empty range; the window keeps it all the same.
    if (hi - lo < 1e-9)
        hi = lo + 1e-9 * std::max(1.0, std::abs(lo));
    double ylo = 0, yhi = 0, ylo2 = 0, yhi2 = 0;
    bool any = false, any2 = false;
    for (int i = 0; i < Chart1->graphCount(); ++i) {
        double a, b;
        TKvChartSeries* s = CharGetSeries2(i);
        // Hidden series take no part; those on the second axis size it.
        if (!s || !s->Graph()->visible() || !s->ValueRange(a, b))
            continue;
        const bool second = s->Graph()->valueAxis() == Chart1->yAxis2;
        // The references pick the totals of the axis this series uses. The first series replaces
        // the starting zeros, so values from 5 to 9 don't stretch the range down to 0.
        double& l = second ? ylo2 : ylo;
        double& h = second ? yhi2 : yhi;
        bool& seen = second ? any2 : any;
        l = seen ? std::min(l, a) : a;
        h = seen ? std::max(h, b) : b;
        seen = true;
    }
    // Without a visible series on it, the second axis keeps its last range.
    if (any2) {
        PlotPadValueRange(ylo2, yhi2);
        Chart1->yAxis2->setRange(ylo2, std::max(yhi2, ylo2 + 1e-9));
    }
    if (!any) {
        ylo = 0;
        yhi = 1;
    } else if (yhi - ylo < 1e-9) {
        // A flat line has no height to scale by: a constant 5 gets the range 4 to 6 before
        // padding.
        ylo -= 1;
        yhi += 1;
    }
    PlotPadValueRange(ylo, yhi);
    // setRange raises rangeChanged before it returns, so the flag must surround both calls.
    FChartSettingRange = true;
    Chart1->xAxis->setRange(lo, hi);
    Chart1->yAxis->setRange(ylo, yhi);
    FChartSettingRange = false;
}

void TSplitViewForm::ChartRedraw() {
    ChartApplyWindow();
    // One redraw per turn of the event loop, however many batches arrive.
    Chart1->replot(QCustomPlot::rpQueuedReplot);
}

// Keeps the newest points in view when following is on. Without it the window stays as it is, and
// an automatic one still grows with the data.
void TSplitViewForm::ChartPointsAdded(TKvChartSeries* s, qint64 before, int count) {
    if (!CheckBox10->isChecked()) {
        ChartRedraw();
        return;
    }
    const qint64 after = before + count;
    if (FChartAuto) {
        // One shift per point, as if each point had come alone: the automatic
        // window is [0, longest count - 1] and following starts once it is
        // wider than 30.
        qint64 others = 0;
        for (int i = 0; i < Chart1->graphCount(); ++i)
            if (Chart1->graph(i) != s->Graph())
                others = std::max<qint64>(others, Chart1->graph(i)->dataCount());
        // The number of this series' points at which shifting starts. A window wider than 30 needs
        // 32 points: if another series already has them, the first new point shifts; otherwise
        // this series must reach 32 itself.
        const qint64 first = others - 1 > 30 ? before + 1 : std::max<qint64>(before + 1, 32);
        if (first > after) {
            ChartRedraw();
            return;
        }
        // With 91 points arriving in an empty chart, first is 32 and the window starts as 0 to 31.
        // The points 32 to 91 make 60 shifts, which end at 60 to 91.
        FChartAuto = false;
        FChartLo = 0;
        FChartHi = double(std::max(first, others) - 1);
        CharMoveSeries(0, int32_t(after - first + 1));
        return;
    }
    CharMoveSeries(0, count);
}

// Moves the window right by count and keeps its width. A window 30 wide or narrower stays where it
// is.
void TSplitViewForm::CharMoveSeries(int32_t, int32_t count) {
    double lo, hi;
    // Read before FChartAuto is cleared, since the automatic bounds would otherwise be replaced by
    // the stored ones.
    ChartWindow(lo, hi);
    if (hi - lo <= 30)
        return;
    FChartAuto = false;
    FChartHi = hi + count;
    FChartLo = lo + count;
    ChartRedraw();
}

// Moves both ends outwards by count, or inwards if it is negative: 10 turns 0 to 100 into -10 to
// 110, and -10 turns it into 10 to 90. Either way the window then counts as set by hand.
void TSplitViewForm::CharZoomSeries(int32_t count) {
    double lo, hi;
    ChartWindow(lo, hi);
    FChartAuto = false;
    FChartLo = lo;
    FChartHi = hi;
    const QString caption = windowTitle();
    // The ends are checked one after the other. Narrowing 0 to 8 by 10 would put the upper end at
    // -2, so nothing changes.
    if (hi + count < lo) {
        ChartRedraw();
        KvShowInformation(caption, QStringLiteral("Axis Maximum Value must be >= Minimum"));
        return;
    }
    FChartHi = hi + count;
    // Here the upper end has already moved: narrowing 0 to 15 by 10 leaves 0 to 5, because the
    // lower end would pass it at 10.
    if (lo - count > FChartHi) {
        ChartRedraw();
        KvShowInformation(caption, QStringLiteral("Axis Minimum Value must be <= Maximum"));
        return;
    }
    FChartLo = lo - count;
    ChartRedraw();
}

void TSplitViewForm::CharSeriesSetColor(int32_t index, const QColor& color) {
    TKvChartSeries* s = CharGetSeries2(index);
    if (!s)
        return;
    s->SetColor(color);
    ChartRedraw();
}

// Following is switched off first; otherwise the next points could scroll the full view away
// again.
void TSplitViewForm::Button15Click() {
    CheckBox10->setChecked(false);
    FChartAuto = true;
    ChartRedraw();
}

void TSplitViewForm::Button18Click() {
    CharZoomSeries(-10);
}

void TSplitViewForm::Button19Click() {
    CharZoomSeries(10);
}

// Null when no device is selected, so the button handlers test the result before use.
TKvComPortObj* TSplitViewForm::CurrentPortObj() const {
    const QString name = GetCurrentDeviceName();
    return name.isEmpty() ? nullptr : GetDeciceByFullName(name);
}

void TSplitViewForm::Button21Click() {
    TKvComPortObj* obj = CurrentPortObj();
    if (!obj)
        return;
    PlotClear(obj);
    // The cast gives null when the port has no series or one of another type; the plot's series
    // are cleared by then. The port's own series loses its points but stays on the chart.
    auto* s = qobject_cast<TKvChartSeries*>(obj->FastLineSeries());
    if (!s)
        return;
    s->Clear();
    ChartRedraw();
}

void TSplitViewForm::Button22Click() {
    QString name = ShowSaveDialog1();
    if (name.isEmpty())
        return;
    name += QStringLiteral(".bmp");
    // saveBmp draws at once instead of waiting for the queued redraw, so the ranges have to be
    // current before it.
    ChartApplyWindow();
    Chart1->saveBmp(name);
}

// The colour is also what CharInit uses for its first series, so it outlasts a rebuild of the
// chart.
void TSplitViewForm::ButtonColor1Click() {
    CharSeriesSetColor(0, ButtonColor1Symbol);
}

// With fewer than two series on the chart, just the stored colour and the button's icon change.
void TSplitViewForm::ButtonColor2Click() {
    CharSeriesSetColor(1, ButtonColor2Symbol);
}

// Rebuilds the chart with the sample curves, which removes the series drawn so far.
void TSplitViewForm::CheckBox11Click() {
    CharInit(CheckBox11->isChecked());
}

// Hides the old crosshair, then shows it at the new place if the pointer is inside the chart.
void TSplitViewForm::Chart1MouseMove(int x, int y) {
    const bool wasShown = FCrossShown;
    if (FCrossShown) {
        FCrossV->setVisible(false);
        FCrossH->setVisible(false);
        FCrossShown = false;
    }
    const int w = Chart1->width(), h = Chart1->height();
    if (x >= 0 && y >= 0 && x < w && y < h) {
        FCrossV->start->setCoords(x, 0);
        FCrossV->end->setCoords(x, h);
        FCrossH->start->setCoords(0, y);
        FCrossH->end->setCoords(w, y);
        FCrossV->setVisible(true);
        FCrossH->setVisible(true);
        FCrossShown = true;
        FCrossPos = QPoint(x, y);
        // The readout uses the axes of the first graph. Without graphs the labels keep their last
        // text.
        if (Chart1->graphCount() > 0) {
            QCPGraph* g = Chart1->graph(0);
            Label16->setText(QStringLiteral("X: ") +
                             ShortestDecimal(g->keyAxis()->pixelToCoord(x)));
            Label17->setText(QStringLiteral("Y: ") +
                             ShortestDecimal(g->valueAxis()->pixelToCoord(y)));
        }
    }
    // wasShown also covers the pointer leaving, when the old lines must be erased. Just the
    // overlay is redrawn, so moving the pointer stays cheap with long series.
    if (wasShown || FCrossShown)
        Chart1->layer(QStringLiteral("overlay"))->replot();
}
