// Waveform benchmark: a device that sends one million bytes a second for ten
// seconds to a port in the graphic format, the chart following, and the
// figures that matter to a user.
//
//   wave [seconds] [bytes-per-second]
#include "chart/KvChartSeries.h"
#include "port/KvComPortObj.h"
#include "shell/KvSplitViewForm.h"

#include "support/KvBenchPty.h"
#include "support/KvBenchWindow.h"
#include "support/KvStallMeter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {
// The first replot is not timed, so work left over from a change made just before the call stays
// out of the mean. rounds is the divisor and must be above zero.
double ReplotMs(QCustomPlot* plot, int rounds) {
    plot->replot(QCustomPlot::rpImmediateRefresh);
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < rounds; ++i)
        plot->replot(QCustomPlot::rpImmediateRefresh);
    return double(t.nsecsElapsed()) / 1e6 / rounds;
}
} // namespace

int main(int argc, char** argv) {
    // A platform chosen by the caller wins. The variable must be set before QApplication is built,
    // which reads it then.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Declared before the form, so the folder is still there while the form is torn down. Settings
    // and logs of the run go into it and not into the user's own.
    QTemporaryDir dir;
    qputenv("KELVARO_DATA_DIR", dir.filePath(QStringLiteral("data")).toLocal8Bit());
    TPty pty;
    // The TPty constructor reports no failure itself; a master still at -1 is the sign of one.
    if (pty.Master < 0) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }
    // The list can offer this pty only if the variable is set before the form fills it, and
    // KvOpenListedPty finds the port by its list text.
    qputenv("KELVARO_EXTRA_PORTS", pty.Path.toLocal8Bit());
    QApplication app(argc, argv);
    // atoi and atol give 0 for text that is no number, so "abc" runs for 1 second. The floor of
    // 1000 bytes a second keeps the writer's slice at 10 bytes or more; a slice of 0 would never
    // reach the total.
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
    const long rate = argc > 2 ? std::max(1000L, atol(argv[2])) : 1000000L;

    TSplitViewForm form;
    KvShowBenchWindow(form);
    form.TabSet2->setCurrentIndex(form.Notebook2->count() - 2);
    TKvComPortObj* obj = KvOpenListedPty(form, pty.Path);
    if (!obj) {
        std::fprintf(stderr, "port did not open\n");
        return 1;
    }
    form.ComboBox7->setCurrentIndex(rfGraphic);
    form.ComboBox7Change();
    auto* series = qobject_cast<TKvChartSeries*>(obj->FastLineSeries());
    if (!series) {
        std::fprintf(stderr, "no live series\n");
        return 1;
    }
    form.CheckBox10->setChecked(true);
    QApplication::processEvents();

    // The UI thread's stalls: gaps between ticks of a 10 ms timer.
    TKvStallMeter meter([&] { return int64_t(series->Count()); });
    // These connections outlast meter.Stop(), so the frame figures must be printed before the
    // ReplotMs calls below add frames of their own.
    meter.WatchFrames(form.Chart1);

    const long rssBefore = RssBytes();
    // One byte makes one point, so total is both what the writer sends and the count the loop
    // below waits for: 1,000,000 * 10 = 10,000,000.
    const long total = rate * seconds;
    std::atomic<bool> writerDone{false};
    std::atomic<double> writerSeconds{0};
    std::thread writer([&] {
        // A steady device: a slice every 10 ms, on an absolute schedule.
        const long slice = rate / 100;
        // Integer division rounds the slice down: a rate of 1,000,000 gives 10,000 bytes, but
        // 1,999 gives 19, which is 1,900 bytes a second and a longer run.
        QByteArray buf(int(slice), Qt::Uninitialized);
        auto start = std::chrono::steady_clock::now();
        long sent = 0;
        for (int k = 0; sent < total; ++k) {
            // The ramp goes on across slices: with 10,000 bytes a slice, the second begins at
            // 10,000 & 0xFF = 16.
            for (long i = 0; i < slice; ++i)
                buf[int(i)] = char((sent + i) & 0xFF);
            // The last slice may be shorter: 19,990 bytes in slices of 19 leave 2 for the end.
            const long n = std::min(slice, total - sent);
            // After a refused write writerDone is still set, but the points stay below total, so
            // the main loop runs to its time limit.
            if (!WriteAll(pty.Master, buf.constData(), size_t(n)))
                break;
            sent += n;
            // The wake-up time counts from start, so one late slice does not delay those after it;
            // the next sleeps return at once until the schedule is caught up.
            std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * (k + 1)));
        }
        writerSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        writerDone = true;
    });
    meter.Start(10);
    QElapsedTimer run;
    run.start();
    // The writer being done is not enough, since bytes may still be on their way to the series.
    // The limit, 40 s for a run of 10, ends the wait when points are missing.
    while (!(writerDone && series->Count() >= total) && run.elapsed() < (seconds + 30) * 1000)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    // Stopped first, so that neither the join nor the redraw tests can show up as a gap.
    meter.Stop();
    writer.join();
    const double runSeconds = double(run.elapsed()) / 1000;
    const long rssAfter = RssBytes();
    const qsizetype points = series->Count();

    double lo, hi;
    form.ChartWindow(lo, hi);
    std::printf("wave: %d s at %ld bytes/s through a pseudo-terminal, graphic format, following\n",
                seconds, rate);
    std::printf("  bytes sent                 %ld (writer took %.2f s)\n", total,
                writerSeconds.load());
    std::printf("  points drawn               %lld (%s), all shown after %.2f s\n",
                (long long)points, points == total ? "nothing dropped" : "DROPPED", runSeconds);
    std::printf("  window at the end          [%.0f, %.0f], width %.0f\n", lo, hi, hi - lo);
    // The gap includes the timer's own interval, so an idle thread shows about 10 ms and not 0.
    std::printf("  UI thread largest stall    %.1f ms (gap between 10 ms ticks), at point %lld; "
                "%d gaps over 30 ms\n",
                double(meter.MaxGap) / 1e6, (long long)meter.MaxGapAt, meter.LongGaps);
    std::printf("  UI thread busy in that gap %.1f ms (the rest it waited for a CPU)\n",
                double(meter.MaxGapCpu) / 1e6);
    std::printf("  frames while following     %d, mean %.2f ms, worst %.2f ms\n", meter.Frames,
                meter.MeanFrameMs(), double(meter.WorstFrameNs) / 1e6);
    // Resident growth takes in whatever the process gained during the run, not just points. The
    // divisor is at least 1, so a run without points does not divide by zero.
    std::printf("  memory per point           %.1f bytes (resident growth), %.1f bytes "
                "(container capacity)\n",
                double(rssAfter - rssBefore) / double(std::max<qsizetype>(points, 1)),
                double(series->Data()->Capacity()) * sizeof(QCPGraphData) /
                    double(std::max<qsizetype>(points, 1)));

    // Redraw of a series of one million points, all shown and following.
    form.Button2Click(); // close the port; the chart stays
    TKvChartSeries* big = form.CharInitSeries(true);
    std::vector<double> ys(1000000);
    // A sawtooth in steps of 7 that wraps at 256: point 36 is 252 and point 37 is 259 & 0xFF = 3.
    for (size_t i = 0; i < ys.size(); ++i)
        ys[i] = double((i * 7) & 0xFF);
    form.CharAppendBuffData(big, 0, ys.data(), int(ys.size()));
    form.Button15Click();
    const double allMs = ReplotMs(form.Chart1, 20);
    // For comparison: the same with a one-pixel pen, and without showing it.
    big->Graph()->setPen(QPen(big->Color(), 1));
    const double thinMs = ReplotMs(form.Chart1, 20);
    // The wide pen is back for the two remaining tests. rpQueuedRefresh draws into the buffer at
    // once but leaves the widget's repaint to the event loop, which does not run inside this loop,
    // so bufferMs leaves the repaint out.
    big->Graph()->setPen(QPen(big->Color(), 2));
    QElapsedTimer bufferOnly;
    bufferOnly.start();
    for (int i = 0; i < 20; ++i)
        form.Chart1->replot(QCustomPlot::rpQueuedRefresh);
    const double bufferMs = double(bufferOnly.nsecsElapsed()) / 1e6 / 20;
    form.CheckBox10->setChecked(true);
    form.CharZoomSeries(-499499); // a window of about a thousand points
    // Read again, because the printed width must be that of the zoomed window.
    form.ChartWindow(lo, hi);
    const double narrowMs = ReplotMs(form.Chart1, 20);
    std::printf("  redraw, 1,000,000 points   %.2f ms all shown, %.2f ms window of %.0f points "
                "(chart %dx%d)\n",
                allMs, narrowMs, hi - lo, form.Chart1->width(), form.Chart1->height());
    std::printf("  redraw, 1,000,000 points   %.2f ms with a 1-pixel pen, %.2f ms drawn without "
                "putting it on screen\n",
                thinMs, bufferMs);
    // The stall limit is in nanoseconds, the redraw limit in milliseconds. A missed target changes
    // the printed verdict only; the exit code is 1 just for a failed setup.
    const bool ok = points == total && meter.MaxGap <= 50'000'000 && allMs <= 20;
    std::printf("  targets (none dropped, stall <= 50 ms, redraw <= 20 ms): %s\n",
                ok ? "met" : "NOT met");
    form.close();
    return 0;
}
