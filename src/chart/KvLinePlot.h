// Plots the numbers of the text lines that ports receive: every port's text
// goes to a worker thread that splits it into lines and reads their numbers;
// the points come back to the window's thread in batches, at most about 30
// times a second, and go into chart series, one per column or name and port.
#pragma once

#include "chart/KvLineNumbers.h"

#include <QColor>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

class TKvChartSeries;
class TKvComPortObj;

class TKvLinePlot : public QObject {
    Q_OBJECT
public:
    // Shortest time between two hand-overs of points to the chart.
    static constexpr int kMinApplyMs = 33;

    explicit TKvLinePlot(QObject* parent = nullptr);
    ~TKvLinePlot() override;

    // Lines are read while enabled; the series drawn so far stay either way.
    void SetEnabled(bool on);
    bool Enabled() const { return FEnabled; }
    // X is the time a line's first character was read, in seconds from the
    // first line plotted, instead of the line index; a change starts every
    // series afresh.
    void SetTimeAxis(bool on);
    bool TimeAxis() const { return FTimeAxis; }
    // "1,5" read as one and a half; for lines read from now on.
    void SetDecimalComma(bool on) { FDecimalComma = on; }
    bool DecimalComma() const { return FDecimalComma; }

    // Gives the port a receiver for its text; once for each time it opens.
    void Attach(TKvComPortObj* obj);
    // A piece of text the port received, on the window's thread, with when
    // its pieces were read: (first character, system clock in microseconds).
    void TakeText(int port, const QString& text,
                  const std::vector<std::pair<qsizetype, int64_t>>& readUs = {});

    // Removes the series of a port; its lines are counted from 0 again.
    void Clear(TKvComPortObj* obj);
    void ClearAll();

    // Series drawn now, in the order they were made.
    std::vector<TKvChartSeries*> Series() const;
    // The series of a port by name, or null.
    TKvChartSeries* SeriesOf(TKvComPortObj* obj, const QString& name) const;
    // A series' title: its name and the port.
    static QString Title(const QString& name, const QString& port);

    // Makes a chart series for the plot.
    std::function<TKvChartSeries*(const QString& title, const QColor& colour)> MakeSeries;
    // The colours the user chose for the chart's graphs: the first series
    // take them in order, the rest the plot's own.
    std::function<std::vector<QColor>()> ChosenColours;
    // Points went into the series; the largest key among them.
    std::function<void(double lastKey)> OnDrawn;

    // Series the user hid, and those on the second value axis, by name (the
    // part before the port), for every port and the next start. A line
    // counter among the numbers would otherwise flatten the others.
    void SetHidden(const QString& name, bool hidden);
    bool IsHidden(const QString& name) const { return FHidden.count(name) > 0; }
    void SetSecondAxis(const QString& name, bool on);
    bool OnSecondAxis(const QString& name) const { return FSecondAxis.count(name) > 0; }
    QStringList HiddenNames() const { return {FHidden.begin(), FHidden.end()}; }
    QStringList SecondAxisNames() const { return {FSecondAxis.begin(), FSecondAxis.end()}; }
    // The name of a series the plot made; empty for any other.
    QString NameOf(const TKvChartSeries* s) const;

    // Points handed to the series so far.
    int64_t PointsApplied() const { return FApplied; }
    // Points a series keeps: older ones are dropped (said once a port), so
    // that a run of days stays flat in memory. 0: all are kept.
    int64_t MaxPoints = 1000000;
    // Some series hold only their newest MaxPoints points.
    bool Dropped() const;

private:
    struct TJob {
        int Port;
        uint32_t Gen;
        bool TimeAxis;
        bool DecimalComma;
        bool Resync, MidLine;
        double Stamp;
        QString Text;
        TKvLineNumbers::TMarks Marks;
    };
    struct TBatch {
        int Port;
        uint32_t Gen;
        std::vector<QString> Names;
        std::vector<TKvLineNumbers::TPoints> Points;
        bool Overflow = false;
    };
    // Kept by the window's thread.
    struct TPortState {
        QPointer<TKvComPortObj> Obj;
        QString PortName;
        uint32_t Gen = 0;
        bool AtLineStart = true;
        bool Fed = false;     // text went to the reader since the plot was enabled
        bool Dropped = false; // older points were dropped (and said)
        std::vector<QPointer<TKvChartSeries>> Series;
        std::vector<QString> Names;
    };
    // Kept by the worker.
    struct TReader {
        uint32_t Gen = 0;
        TKvLineNumbers Numbers;
    };

    bool FEnabled = false;
    bool FTimeAxis = false;
    bool FDecimalComma = false;
    std::set<QString> FHidden, FSecondAxis;
    // Shows a series as chosen for its name: shown or hidden, which axis.
    void ApplyChoice(TKvChartSeries* s, const QString& name) const;
    void ApplyChoices(const QString& name) const;
    std::map<TKvComPortObj*, int> FPortIds;
    std::vector<TPortState> FPorts;
    // Read time that is 0 on the time axis; -1: none yet.
    int64_t FOriginUs = -1;
    int FNextColour = 0;
    int64_t FApplied = 0;
    QTimer FApplyTimer;
    QElapsedTimer FLastApply;

    std::mutex FInMutex;
    std::condition_variable FInCond;
    std::vector<TJob> FIn;
    bool FStop = false;

    std::mutex FOutMutex;
    std::vector<TBatch> FOut;
    bool FPostPending = false;

    std::map<int, TReader> FReaders; // worker only
    std::thread FWorker;

    void Run();
    void Read(std::vector<TJob>& jobs, std::vector<TBatch>& out);
    void Publish(std::vector<TBatch>& out);
    void Deliver();
    void Apply();
    void Restart(TPortState& p);
    TKvChartSeries* EnsureSeries(TPortState& p, size_t index, const QString& name);
};
