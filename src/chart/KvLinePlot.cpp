/*
 * Draws the numbers in the ports' received text, reading them on a worker thread so that the
 * window's thread only appends points. TakeText queues each piece in FIn; Run swaps the queue out,
 * Read feeds it to the port's own line reader, Publish leaves batches in FOut, and Apply adds them
 * to the chart. FInMutex guards FIn and FStop, FOutMutex guards FOut and FPostPending. The port
 * states and the series have no lock and belong to the plot's own thread, the readers to the
 * worker. A port's Gen travels with its jobs and batches, so whatever was read before a clear can
 * be told apart and dropped.
 */
#include "chart/KvLinePlot.h"
#include "platform/KvThread.h"

#include "chart/KvChartSeries.h"
#include "port/KvComPortObj.h"

#include <QMetaObject>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
// Bright colours that keep apart on the chart's black background.
const QColor kPalette[TKvLineNumbers::kMaxSeries] = {
    {255, 90, 90},   {90, 230, 90},   {80, 170, 255},  {255, 235, 70},
    {255, 90, 255},  {70, 235, 235},  {255, 160, 0},   {175, 135, 255},
    {240, 240, 240}, {0, 200, 130},   {255, 140, 180}, {170, 210, 0},
    {0, 120, 255},   {210, 170, 120}, {150, 150, 150}, {255, 50, 140}};

template <typename T> void AppendAll(std::vector<T>& to, const std::vector<T>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// The points already waiting stay in front, which keeps the keys ascending as the series need
// them. An empty list is swapped in rather than copied.
void Merge(std::vector<TKvLineNumbers::TPoints>& into, std::vector<TKvLineNumbers::TPoints>& from) {
    if (into.size() < from.size())
        into.resize(from.size());
    for (size_t s = 0; s < from.size(); ++s) {
        if (into[s].Keys.empty()) {
            std::swap(into[s], from[s]);
            continue;
        }
        AppendAll(into[s].Keys, from[s].Keys);
        AppendAll(into[s].Values, from[s].Values);
    }
}
} // namespace

TKvLinePlot::TKvLinePlot(QObject* parent) : QObject(parent) {
    FApplyTimer.setSingleShot(true);
    connect(&FApplyTimer, &QTimer::timeout, this, [this] { Apply(); });
    // Started in the constructor's body, when the members the worker uses exist.
    FWorker = std::thread([this] {
        KvNameThread("kv-plot");
        Run();
    });
}

TKvLinePlot::~TKvLinePlot() {
    {
        std::lock_guard<std::mutex> g(FInMutex);
        // Set under the lock, or the worker could test the flag, miss the wake-up and sleep on
        // while join waits for it. Jobs still queued are not read.
        FStop = true;
    }
    FInCond.notify_all();
    FWorker.join();
    // Ports may outlive the plot: their text goes nowhere from now on.
    for (auto& [obj, id] : FPortIds)
        if (FPorts[size_t(id)].Obj)
            obj->OnReceivedText = nullptr;
}

QString TKvLinePlot::Title(const QString& name, const QString& port) {
    return name + QStringLiteral(" (") + port + QLatin1Char(')');
}

void TKvLinePlot::SetEnabled(bool on) {
    if (on == FEnabled)
        return;
    // With Fed off, the port's next job carries Resync, which drops the unfinished line its reader
    // still holds.
    FEnabled = on;
    // Text that arrived meanwhile was not read: reading starts at a line start.
    for (TPortState& p : FPorts)
        p.Fed = false;
}

void TKvLinePlot::SetTimeAxis(bool on) {
    if (on == FTimeAxis)
        return;
    FTimeAxis = on;
    // Seconds and line indexes cannot share one series: the keys would no longer ascend.
    ClearAll();
}

void TKvLinePlot::Attach(TKvComPortObj* obj) {
    if (!obj)
        return;
    auto it = FPortIds.find(obj);
    int id;
    // A port attached again keeps its id, and with it its series and reader; only the name is
    // refreshed.
    if (it != FPortIds.end()) {
        id = it->second;
    } else {
        id = int(FPorts.size());
        FPorts.emplace_back();
        FPorts.back().Obj = obj;
        // When the port goes, only this entry does. Its place in FPorts stays, so the ids of other
        // ports remain valid and its series stay on the chart.
        FPortIds[obj] = id;
        // The address may be taken by another port later.
        connect(obj, &QObject::destroyed, this, [this, obj] { FPortIds.erase(obj); });
    }
    FPorts[size_t(id)].PortName = obj->Port();
    obj->OnReceivedText = [plot = QPointer<TKvLinePlot>(this),
                           id](const QString& text,
                               const std::vector<std::pair<qsizetype, int64_t>>& readUs) {
        if (plot)
            plot->TakeText(id, text, readUs);
    };
}

void TKvLinePlot::TakeText(int port, const QString& text,
                           const std::vector<std::pair<qsizetype, int64_t>>& readUs) {
    if (port < 0 || size_t(port) >= FPorts.size() || text.isEmpty())
        return;
    TPortState& p = FPorts[size_t(port)];
    // Taken before the update and kept up even while plotting is off. If the last unread text
    // ended in "12" and "34" follows after switching on, the reader knows that it starts within a
    // line and skips to the next line end.
    const bool atLineStart = p.AtLineStart;
    p.AtLineStart = text.back() == QLatin1Char('\n') || text.back() == QLatin1Char('\r');
    if (!FEnabled)
        return;
    // The first read time stands for the whole piece; without one the present time does. The first
    // text after a full clear sets the origin that all ports share, so their times can be
    // compared.
    const int64_t nowUs = readUs.empty() ? KvNowUs() : readUs.front().second;
    if (FOriginUs < 0)
        FOriginUs = nowUs;
    TKvLineNumbers::TMarks marks;
    if (FTimeAxis) {
        marks.reserve(readUs.size());
        for (const auto& [at, us] : readUs)
            marks.emplace_back(at, double(us - FOriginUs) / 1e6);
    }
    // The settings are copied into the job so that the worker never looks at the plot's members,
    // and text queued before a change is read as it was meant then.
    TJob job{port,
             p.Gen,
             FTimeAxis,
             FDecimalComma,
             !p.Fed,
             !atLineStart,
             double(nowUs - FOriginUs) / 1e6,
             text,
             std::move(marks)};
    p.Fed = true;
    bool wake;
    {
        std::lock_guard<std::mutex> g(FInMutex);
        // Waking is needed only for an empty queue: otherwise an earlier job has already woken the
        // worker, which takes the whole queue at once.
        wake = FIn.empty();
        FIn.push_back(std::move(job));
    }
    if (wake)
        FInCond.notify_one();
}

bool TKvLinePlot::Dropped() const {
    return std::any_of(FPorts.begin(), FPorts.end(), [](const TPortState& p) { return p.Dropped; });
}

void TKvLinePlot::Restart(TPortState& p) {
    // The new number makes the worker start the port's names and index again, and makes Apply pass
    // over batches still on their way.
    ++p.Gen;
    p.Dropped = false;
    for (QPointer<TKvChartSeries>& s : p.Series)
        if (s)
            s->Graph()->parentPlot()->removeGraph(s->Graph());
    p.Series.clear();
    p.Names.clear();
}

void TKvLinePlot::Clear(TKvComPortObj* obj) {
    auto it = FPortIds.find(obj);
    if (it == FPortIds.end())
        return;
    Restart(FPorts[size_t(it->second)]);
    // With nothing left on the chart, times count from 0 again.
    if (Series().empty()) {
        // This restarts the port a second time, which does no harm: generations are only compared
        // for equality.
        ClearAll();
        return;
    }
    // NaN tells the receiver that the chart changed but there is no last key.
    if (OnDrawn)
        OnDrawn(std::numeric_limits<double>::quiet_NaN());
}

void TKvLinePlot::ClearAll() {
    for (TPortState& p : FPorts)
        Restart(p);
    FOriginUs = -1;
    FNextColour = 0;
    if (OnDrawn)
        OnDrawn(std::numeric_limits<double>::quiet_NaN());
}

std::vector<TKvChartSeries*> TKvLinePlot::Series() const {
    std::vector<TKvChartSeries*> out;
    for (const TPortState& p : FPorts)
        for (const QPointer<TKvChartSeries>& s : p.Series)
            if (s)
                out.push_back(s.data());
    return out;
}

TKvChartSeries* TKvLinePlot::SeriesOf(TKvComPortObj* obj, const QString& name) const {
    auto it = FPortIds.find(obj);
    if (it == FPortIds.end())
        return nullptr;
    const TPortState& p = FPorts[size_t(it->second)];
    const QString title = Title(name, p.PortName);
    for (const QPointer<TKvChartSeries>& s : p.Series)
        if (s && s->Title() == title)
            return s.data();
    return nullptr;
}

void TKvLinePlot::Run() {
    std::vector<TJob> jobs;
    std::vector<TBatch> out;
    for (;;) {
        {
            std::unique_lock<std::mutex> g(FInMutex);
            FInCond.wait(g, [this] { return FStop || !FIn.empty(); });
            if (FStop)
                return;
            // The swap keeps the lock short, so incoming text does not wait while lines are read.
            jobs.swap(FIn);
        }
        Read(jobs, out);
        jobs.clear();
        Publish(out);
    }
}

void TKvLinePlot::Read(std::vector<TJob>& jobs, std::vector<TBatch>& out) {
    std::vector<int> touched;
    for (TJob& job : jobs) {
        TReader& r = FReaders[job.Port];
        // Restarting also discards points read from earlier jobs of this round under the old
        // generation. The unfinished line is kept.
        if (r.Gen != job.Gen) {
            r.Numbers.Restart();
            r.Gen = job.Gen;
        }
        r.Numbers.TimeAxis = job.TimeAxis;
        r.Numbers.DecimalComma = job.DecimalComma;
        if (job.Resync)
            r.Numbers.Resync(job.MidLine);
        r.Numbers.Feed(job.Text, job.Stamp, job.Marks);
        if (std::find(touched.begin(), touched.end(), job.Port) == touched.end())
            touched.push_back(job.Port);
    }
    // All of a port's jobs in this round end in one batch, however many pieces came in.
    for (int port : touched) {
        TReader& r = FReaders[port];
        TBatch b{port, r.Gen, {}, {}};
        const bool points = r.Numbers.TakePoints(b.Points);
        b.Overflow = r.Numbers.TakeOverflow();
        if (!points && !b.Overflow)
            continue;
        // The full list goes along, not just new names, so Apply can name a series by index
        // whichever batch it sees first.
        b.Names = r.Numbers.Names();
        out.push_back(std::move(b));
    }
}

void TKvLinePlot::Publish(std::vector<TBatch>& out) {
    if (out.empty())
        return;
    bool post = false;
    {
        std::lock_guard<std::mutex> g(FOutMutex);
        for (TBatch& b : out) {
            // The generation must match too, or points from before a clear would be mixed with new
            // ones.
            auto same = std::find_if(FOut.begin(), FOut.end(), [&](const TBatch& o) {
                return o.Port == b.Port && o.Gen == b.Gen;
            });
            if (same == FOut.end()) {
                FOut.push_back(std::move(b));
                continue;
            }
            // The window has not taken the last batch yet: one batch per port waits.
            Merge(same->Points, b.Points);
            // Within a generation names are only added at the end, so the newer list holds the
            // older one.
            same->Names = std::move(b.Names);
            same->Overflow = same->Overflow || b.Overflow;
        }
        // One call at a time is under way until Apply resets the flag. A busy window thus finds
        // one larger batch per port instead of a long line of calls.
        if (!FPostPending) {
            FPostPending = true;
            post = true;
        }
    }
    out.clear();
    if (post)
        QMetaObject::invokeMethod(
            this, [this] { Deliver(); }, Qt::QueuedConnection);
}

// Runs on the plot's thread. Too soon after the last drawing it only starts the timer for the rest
// of the interval; FPostPending stays set meanwhile, so new batches merge without another call.
void TKvLinePlot::Deliver() {
    if (FLastApply.isValid() && FLastApply.elapsed() < kMinApplyMs) {
        if (!FApplyTimer.isActive())
            FApplyTimer.start(int(kMinApplyMs - FLastApply.elapsed()));
        return;
    }
    Apply();
}

TKvChartSeries* TKvLinePlot::EnsureSeries(TPortState& p, size_t index, const QString& name) {
    if (p.Series.size() <= index) {
        p.Series.resize(index + 1);
        p.Names.resize(index + 1);
    }
    // Also true for a series whose graph was removed elsewhere: it is made again, with the next
    // colour. Without MakeSeries the result is null and the points are passed over.
    if (!p.Series[index] && MakeSeries) {
        const size_t n = size_t(FNextColour++);
        const std::vector<QColor> chosen = ChosenColours ? ChosenColours() : std::vector<QColor>();
        // Colours are counted across all ports. Past the chosen ones the palette repeats: with
        // none chosen, the 17th series has n = 16 and gets the first colour again.
        const QColor c = n < chosen.size() ? chosen[n] : kPalette[n % std::size(kPalette)];
        p.Series[index] = MakeSeries(Title(name, p.PortName), c);
        p.Names[index] = name;
        if (p.Series[index])
            ApplyChoice(p.Series[index], name);
    }
    return p.Series[index].data();
}

QString TKvLinePlot::NameOf(const TKvChartSeries* s) const {
    for (const TPortState& p : FPorts)
        for (size_t k = 0; k < p.Series.size(); ++k)
            if (p.Series[k] == s)
                return p.Names[k];
    return QString();
}

// The choice is kept by name, not by series, so it holds for that name on all ports and for series
// made later.
void TKvLinePlot::SetHidden(const QString& name, bool hidden) {
    if (hidden)
        FHidden.insert(name);
    else
        FHidden.erase(name);
    ApplyChoices(name);
}

void TKvLinePlot::SetSecondAxis(const QString& name, bool on) {
    if (on)
        FSecondAxis.insert(name);
    else
        FSecondAxis.erase(name);
    ApplyChoices(name);
}

void TKvLinePlot::ApplyChoices(const QString& name) const {
    for (const TPortState& p : FPorts)
        for (size_t k = 0; k < p.Series.size(); ++k)
            if (p.Series[k] && p.Names[k] == name)
                ApplyChoice(p.Series[k], name);
}

void TKvLinePlot::ApplyChoice(TKvChartSeries* s, const QString& name) const {
    QCPGraph* g = s->Graph();
    QCustomPlot* plot = g->parentPlot();
    const bool hidden = IsHidden(name);
    g->setVisible(!hidden);
    QCPAxis* axis = OnSecondAxis(name) ? plot->yAxis2 : plot->yAxis;
    if (g->valueAxis() != axis)
        g->setValueAxis(axis);
    // Depends on the chosen names alone, so the axis shows even while no series with such a name
    // exists.
    plot->yAxis2->setVisible(!FSecondAxis.empty());
    // A hidden series stays in the legend, greyed, to be shown again.
    if (QCPPlottableLegendItem* item = plot->legend->itemWithPlottable(g))
        item->setTextColor(hidden ? QColor(128, 128, 128) : plot->legend->textColor());
}

void TKvLinePlot::Apply() {
    FApplyTimer.stop();
    FLastApply.start();
    std::vector<TBatch> batches;
    {
        std::lock_guard<std::mutex> g(FOutMutex);
        batches.swap(FOut);
        // Reset under the same lock as the swap: a batch published afterwards finds the flag off
        // and posts a new call, so none is left waiting.
        FPostPending = false;
    }
    double last = -std::numeric_limits<double>::infinity();
    bool any = false;
    for (TBatch& b : batches) {
        if (b.Port < 0 || size_t(b.Port) >= FPorts.size())
            continue;
        TPortState& p = FPorts[size_t(b.Port)];
        // Points read before the port's series were cleared are not drawn.
        if (b.Gen != p.Gen)
            continue;
        for (size_t s = 0; s < b.Points.size() && s < b.Names.size(); ++s) {
            const TKvLineNumbers::TPoints& pts = b.Points[s];
            if (pts.Keys.empty())
                continue;
            TKvChartSeries* series = EnsureSeries(p, s, b.Names[s]);
            if (!series)
                continue;
            series->AppendPoints(pts.Keys.data(), pts.Values.data(), int(pts.Keys.size()));
            if (MaxPoints > 0 && series->Count() > MaxPoints) {
                TKvGraphData* d = series->Data();
                // The oldest point to keep gives the limit, and points with lower keys go. With
                // 1200 points keyed 0 to 1199 and a maximum of 1000, the limit is 200. Points
                // sharing the limit's key stay, so on a time axis slightly more may remain.
                d->removeBefore((d->constEnd() - MaxPoints)->key);
                // Said once per port until its series are cleared, not at each cut.
                if (!p.Dropped && p.Obj)
                    p.Obj->Log(QStringLiteral("Plot: each series keeps its last %1 points; older "
                                              "points are dropped.")
                                   .arg(MaxPoints));
                p.Dropped = true;
            }
            FApplied += int64_t(pts.Keys.size());
            // Keys ascend within a list, so its last one is its highest.
            last = std::max(last, pts.Keys.back());
            any = true;
        }
        if (b.Overflow && p.Obj)
            p.Obj->Log(QStringLiteral("Plot: more than %1 series in the lines of this port; the "
                                      "numbers beyond them are not plotted.")
                           .arg(TKvLineNumbers::kMaxSeries));
    }
    if (any && OnDrawn)
        OnDrawn(last);
}
