// The window thread's stalls (gaps between ticks of a precise timer, with the
// thread's processor time in each gap) and the chart's frame times, as the
// chart benchmarks print them.
#pragma once

#include <qcustomplot.h>

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <time.h>

class TKvStallMeter {
public:
    // Where() names the progress at the longest gap (a point count, say).
    explicit TKvStallMeter(std::function<int64_t()> where) : FWhere(std::move(where)) {
        FClock.start();
        FTick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&FTick, &QTimer::timeout, [this] { Tick(); });
    }
    void Start(int ms) { FTick.start(ms); }
    void Stop() { FTick.stop(); }

    // Frame count and times of every replot of the chart.
    void WatchFrames(QCustomPlot* chart) {
        QObject::connect(chart, &QCustomPlot::beforeReplot,
                         [this] { FFrameStart = FClock.nsecsElapsed(); });
        QObject::connect(chart, &QCustomPlot::afterReplot, [this] {
            const qint64 d = FClock.nsecsElapsed() - FFrameStart;
            ++Frames;
            FrameNs += d;
            WorstFrameNs = std::max(WorstFrameNs, d);
        });
    }
    double MeanFrameMs() const { return Frames ? double(FrameNs) / 1e6 / Frames : 0.0; }

    qint64 MaxGap = 0;    // ns
    qint64 MaxGapCpu = 0; // the thread's processor time in that gap, ns
    qint64 MaxBusy = 0;   // the most processor time in any gap, ns
    int64_t MaxGapAt = 0;
    int LongGaps = 0; // gaps over 30 ms
    int Frames = 0;
    qint64 FrameNs = 0, WorstFrameNs = 0;

private:
    void Tick() {
        const qint64 now = FClock.nsecsElapsed();
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        const qint64 cpu = qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
        const qint64 cpuGap = cpu - FLastCpu;
        FLastCpu = cpu;
        if (FLastTick) {
            const qint64 gap = now - FLastTick;
            if (gap > 30'000'000)
                ++LongGaps;
            if (gap > MaxGap) {
                MaxGap = gap;
                MaxGapAt = FWhere();
                MaxGapCpu = cpuGap;
            }
            MaxBusy = std::max(MaxBusy, cpuGap);
        }
        FLastTick = now;
    }

    std::function<int64_t()> FWhere;
    QElapsedTimer FClock;
    QTimer FTick;
    qint64 FLastTick = 0, FLastCpu = 0, FFrameStart = 0;
};
