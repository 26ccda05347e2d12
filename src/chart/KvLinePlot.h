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
#include <QTimer>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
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
    // X is the arrival time in seconds instead of the line index; a change
    // starts every series afresh.
    void SetTimeAxis(bool on);
    bool TimeAxis() const { return FTimeAxis; }

    // Gives the port a receiver for its text; once for each time it opens.
    void Attach(TKvComPortObj* obj);
    // A piece of text the port received, on the window's thread.
    void TakeText(int port, const QString& text);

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

    // Points handed to the series so far.
    int64_t PointsApplied() const { return FApplied; }

private:
    struct TJob {
        int Port;
        uint32_t Gen;
        bool TimeAxis;
        bool Resync, MidLine;
        double Stamp;
        QString Text;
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
        bool Fed = false; // text went to the reader since the plot was enabled
        std::vector<QPointer<TKvChartSeries>> Series;
    };
    // Kept by the worker.
    struct TReader {
        uint32_t Gen = 0;
        TKvLineNumbers Numbers;
    };

    bool FEnabled = false;
    bool FTimeAxis = false;
    std::map<TKvComPortObj*, int> FPortIds;
    std::vector<TPortState> FPorts;
    QElapsedTimer FClock;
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
