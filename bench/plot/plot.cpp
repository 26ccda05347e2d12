// Text-line plot benchmark: a device that prints 100,000 lines a second of
// four comma-separated numbers for ten seconds to a port in the text format,
// the numbers plotted and the chart following, and the figures that matter
// to a user.
//
//   plot [seconds] [lines-per-second]
//
// The log keeps the text of every line whether or not the lines are plotted.
// The plot's memory per point is therefore the resident growth of this run
// less that of the same flood without the plot, run first in a child process
// (plot --text-only ...), over the points drawn. The log grows in 2 MiB
// groups, which makes the figure scatter by a byte or so; for comparison the
// slope of resident memory less the log's line store, against the points
// drawn, is shown as well (what is taken once drops out of it).
#include "chart/KvChartSeries.h"
#include "chart/KvLinePlot.h"
#include "port/KvComPortObj.h"
#include "shell/KvSplitViewForm.h"

#include "support/KvBenchPty.h"
#include "support/KvBenchWindow.h"
#include "support/KvStallMeter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <time.h>
#include <vector>

namespace {
using TSamples = std::vector<std::pair<double, double>>;

double ReplotMs(QCustomPlot* plot, int rounds) {
    plot->replot(QCustomPlot::rpImmediateRefresh);
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < rounds; ++i)
        plot->replot(QCustomPlot::rpImmediateRefresh);
    return double(t.nsecsElapsed()) / 1e6 / rounds;
}

// Least-squares slope of y against x.
double Slope(const TSamples& xy) {
    if (xy.size() < 2)
        return 0;
    double mx = 0, my = 0;
    for (auto [x, y] : xy) {
        mx += x;
        my += y;
    }
    mx /= double(xy.size());
    my /= double(xy.size());
    double sxy = 0, sxx = 0;
    for (auto [x, y] : xy) {
        sxy += (x - mx) * (y - my);
        sxx += (x - mx) * (x - mx);
    }
    return sxx > 0 ? sxy / sxx : 0;
}

int64_t Points(TKvLinePlot& plot) {
    int64_t n = 0;
    for (TKvChartSeries* s : plot.Series())
        n += s->Count();
    return n;
}

// Lines of one second, as a device prints readings: four values each.
QByteArray MakeLines(long count) {
    QByteArray out;
    char buf[96];
    for (long i = 0; i < count; ++i) {
        const double t = double(i) / 1000;
        const int n =
            std::snprintf(buf, sizeof buf, "%.3f,%.2f,%.1f,%ld\r\n", std::sin(t) * 10,
                          1013.25 + std::cos(t / 7) * 5, 40 + std::sin(t / 3) * 20, i % 1000);
        out.append(buf, n);
    }
    return out;
}

// The run without the plot: resident growth, and the slopes of resident
// memory and of resident memory less the store, in bytes a line.
struct TTextOnly {
    long Growth = -1;
    double PerLine = 0, PerLineLessStore = 0;
    double StallMs = 0, BusyMs = 0; // largest gap of the window's thread, and its work in it
};

TTextOnly RunTextOnly(int seconds, long rate) {
    TTextOnly r;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--text-only"), QString::number(seconds), QString::number(rate)});
    if (!child.waitForFinished((seconds + 60) * 1000) || child.exitCode() != 0)
        return r;
    const QStringList out =
        QString::fromLatin1(child.readAllStandardOutput()).simplified().split(u' ');
    if (out.size() == 5) {
        r.Growth = out[0].toLong();
        r.PerLine = out[1].toDouble();
        r.PerLineLessStore = out[2].toDouble();
        r.StallMs = out[3].toDouble();
        r.BusyMs = out[4].toDouble();
    }
    return r;
}
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    qputenv("KELVARO_DATA_DIR", dir.filePath(QStringLiteral("data")).toLocal8Bit());
    TPty pty;
    if (pty.Master < 0) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }
    qputenv("KELVARO_EXTRA_PORTS", pty.Path.toLocal8Bit());
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool textOnly = args.removeAll(QStringLiteral("--text-only")) > 0;
    const int seconds = args.size() > 0 ? std::max(1, args[0].toInt()) : 10;
    const long rate = args.size() > 1 ? std::max(100L, args[1].toLong()) : 100000L;
    // First, so that the two runs do not share the processors.
    TTextOnly text;
    if (!textOnly) {
        text = RunTextOnly(seconds, rate);
        if (text.Growth < 0) {
            std::fprintf(stderr, "the run without the plot failed\n");
            return 1;
        }
    }

    TSplitViewForm form;
    KvShowBenchWindow(form);
    TKvComPortObj* obj = KvOpenListedPty(form, pty.Path);
    if (!obj || obj->ReceiveFormat() != rfAscii) {
        std::fprintf(stderr, "port did not open in the text format\n");
        return 1;
    }
    // The chart in view, following, and the lines plotted.
    form.TabSet2->setCurrentIndex(form.Notebook2->count() - 2);
    form.CheckBox10->setChecked(true);
    form.CheckBoxPlotLines->setChecked(!textOnly);
    TKvLinePlot& plot = *form.LinePlot();
    QApplication::processEvents();
    // The chart as shown before the first line: its paint buffers are not the points' cost.
    form.Chart1->replot(QCustomPlot::rpImmediateRefresh);
    QApplication::processEvents();

    // The window thread's stalls: gaps between ticks of a 10 ms timer.
    TKvStallMeter meter([&] { return plot.PointsApplied(); });
    meter.WatchFrames(form.Chart1);

    const QByteArray second = MakeLines(rate);
    const long lines = rate * seconds;
    const int64_t sent = int64_t(lines) * 4;
    const long rssBefore = RssBytes();
    timespec cpu0{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu0);
    std::atomic<bool> writerDone{false};
    std::atomic<int64_t> bytesWritten{0};
    std::atomic<double> writerSeconds{0};
    std::thread writer([&] {
        // A steady device: a slice of lines every 10 ms, on an absolute schedule.
        const long perSlice = std::max(1L, rate / 100);
        std::vector<qsizetype> lineStart{0};
        for (qsizetype p = second.indexOf('\n'); p >= 0; p = second.indexOf('\n', p + 1))
            lineStart.push_back(p + 1);
        auto start = std::chrono::steady_clock::now();
        long done = 0;
        for (int k = 0; done < lines; ++k) {
            const long first = done % rate;
            const long n = std::min({perSlice, lines - done, rate - first});
            const qsizetype from = lineStart[size_t(first)], to = lineStart[size_t(first + n)];
            if (!WriteAll(pty.Master, second.constData() + from, size_t(to - from)))
                break;
            done += n;
            bytesWritten += to - from;
            std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (k + 1)));
        }
        writerSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        writerDone = true;
    });
    meter.Start(10);
    QElapsedTimer run;
    run.start();
    auto finished = [&] {
        return writerDone && obj->ComReceiveCount() >= bytesWritten &&
               (textOnly || plot.PointsApplied() >= sent);
    };
    // Resident memory, and that less the log's store, against lines shown
    // (without the plot) or points drawn.
    TSamples rss, lessStore;
    qint64 sampledAt = 0;
    while (!finished() && run.elapsed() < (seconds + 30) * 1000) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        if (run.elapsed() - sampledAt >= 200) {
            sampledAt = run.elapsed();
            const double x =
                textOnly ? double(obj->LogMemo()->Count()) : double(plot.PointsApplied());
            const double r = double(RssBytes());
            rss.push_back({x, r});
            lessStore.push_back({x, r - double(obj->LogMemo()->Store().ByteSize())});
        }
    }
    meter.Stop();
    writer.join();
    const double runSeconds = double(run.elapsed()) / 1000;
    timespec cpu1{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu1);
    const long rssAfter = RssBytes();
    if (textOnly) {
        std::printf("%ld %.3f %.3f %.1f %.1f\n", rssAfter - rssBefore, Slope(rss), Slope(lessStore),
                    double(meter.MaxGap) / 1e6, double(meter.MaxGapCpu) / 1e6);
        form.close();
        return 0;
    }
    const int64_t points = Points(plot);
    const size_t series = plot.Series().size();
    double lo, hi;
    form.ChartWindow(lo, hi);
    const double cpuSeconds =
        double(cpu1.tv_sec - cpu0.tv_sec) + double(cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
    const double perPoint = double(std::max<int64_t>(points, 1));
    const double bytesPerPoint = double(rssAfter - rssBefore - text.Growth) / perPoint;
    qsizetype capacity = 0;
    for (TKvChartSeries* s : plot.Series())
        capacity += s->Data()->Capacity();

    std::printf("plot: %d s at %ld lines/s of four numbers through a pseudo-terminal, text "
                "format, chart following\n",
                seconds, rate);
    std::printf("  points sent                %lld in %ld lines (writer took %.2f s)\n",
                (long long)sent, lines, writerSeconds.load());
    std::printf("  points drawn               %lld in %zu series (%s), all shown after %.2f s\n",
                (long long)points, series, points == sent ? "nothing dropped" : "DROPPED",
                runSeconds);
    std::printf("  log lines                  %lld\n", (long long)obj->LogMemo()->Count());
    std::printf("  window at the end          [%.0f, %.0f], width %.0f\n", lo, hi, hi - lo);
    std::printf("  UI thread largest stall    %.1f ms (gap between 10 ms ticks), at point %lld; "
                "%d gaps over 30 ms\n",
                double(meter.MaxGap) / 1e6, (long long)meter.MaxGapAt, meter.LongGaps);
    std::printf("  UI thread busy in that gap %.1f ms (the rest it waited for a CPU); busiest "
                "gap %.1f ms\n",
                double(meter.MaxGapCpu) / 1e6, double(meter.MaxBusy) / 1e6);
    std::printf("  the same without the plot  largest stall %.1f ms, busy %.1f ms of it\n",
                text.StallMs, text.BusyMs);
    std::printf("  redraws while following    %d (%.1f a second), mean %.2f ms, worst %.2f ms\n",
                meter.Frames, meter.Frames / runSeconds, meter.MeanFrameMs(),
                double(meter.WorstFrameNs) / 1e6);
    std::printf("  process CPU                %.2f s for %.2f s\n", cpuSeconds, runSeconds);
    std::printf("  memory per point           %.1f bytes (resident growth %.1f MB, less %.1f MB "
                "of the same flood without the plot); series capacity %.1f bytes a point\n",
                bytesPerPoint, double(rssAfter - rssBefore) / 1e6, double(text.Growth) / 1e6,
                double(capacity) * sizeof(QCPGraphData) / perPoint);
    std::printf("  memory, as slopes          %.1f bytes a point less the log's store (%.1f with "
                "it); without the plot %.1f bytes a line less the store (%.1f with it)\n",
                Slope(lessStore), Slope(rss), text.PerLineLessStore, text.PerLine);

    // The whole live set shown at once.
    form.Button15Click();
    const double liveAllMs = ReplotMs(form.Chart1, 5);
    std::printf("  redraw, all live points    %.2f ms (%lld points)\n", liveAllMs,
                (long long)points);

    // Redraw of a set of one million points: four series of 250,000.
    form.Button2Click(); // close the port; the chart stays
    plot.ClearAll();
    const int perSeries = 250000;
    std::vector<double> keys(perSeries), ys(perSeries);
    for (int s = 0; s < 4; ++s) {
        for (int i = 0; i < perSeries; ++i) {
            keys[size_t(i)] = i;
            ys[size_t(i)] = std::sin(i / (500.0 + 100 * s)) * (10 + s);
        }
        TKvChartSeries* big =
            form.CharAddSeries(0, QStringLiteral("s%1").arg(s), QColor::fromHsv(s * 80, 255, 255));
        big->AppendPoints(keys.data(), ys.data(), perSeries);
    }
    form.Chart1->legend->setVisible(true);
    form.Button15Click();
    const double allMs = ReplotMs(form.Chart1, 20);
    form.CheckBox10->setChecked(true);
    form.CharZoomSeries(-(perSeries / 2 - 500)); // a window of about a thousand lines
    form.ChartWindow(lo, hi);
    const double narrowMs = ReplotMs(form.Chart1, 20);
    std::printf("  redraw, 1,000,000 points   %.2f ms all shown, %.2f ms window of %.0f lines "
                "(4 series, chart %dx%d)\n",
                allMs, narrowMs, hi - lo, form.Chart1->width(), form.Chart1->height());
    const bool ok =
        points == sent && meter.MaxGap <= 50'000'000 && allMs <= 20 && bytesPerPoint <= 16;
    std::printf("  targets (all drawn, stall <= 50 ms, redraw <= 20 ms, <= 16 bytes a point): "
                "%s\n",
                ok ? "met" : "NOT met");
    std::printf("plot points=%lld sent=%lld stall_ms=%.1f redraw_ms=%.2f bytes_per_point=%.1f\n",
                (long long)points, (long long)sent, double(meter.MaxGap) / 1e6, allMs,
                bytesPerPoint);
    form.close();
    return 0;
}
