// A line series of the waveform chart: one graph of the plot, its points kept
// once, in the graph's own container.
#pragma once

#include "port/KvSeries.h"

#include <qcustomplot.h>

#include <functional>

// The graph's point container, appended to in place.
class TKvGraphData : public QCPGraphDataContainer {
public:
    // Points with keys from the present count on, each Y raised by base.
    void AppendYs(const double* ys, int n, double base);
    // Points with keys of their own, none below the last key.
    void AppendKeyed(const double* keys, const double* ys, int n);
    qsizetype Capacity() const { return mData.capacity(); }
};

class TKvChartSeries : public TKvSeries {
    Q_OBJECT
public:
    // Lives as long as its graph: the graph's removal destroys it.
    explicit TKvChartSeries(QCPGraph* graph);

    QCPGraph* Graph() const { return FGraph; }
    QString Title() const { return FGraph->name(); }
    qsizetype Count() const { return FData->size(); }
    TKvGraphData* Data() const { return FData.data(); }

    // Points from a port: appended, then OnPointsAdded tells the chart.
    void AddY(const double* ys, int count) override;
    // Points without telling anyone.
    void Append(const double* ys, int count, double base);
    // Points with keys of their own, none below the last key; without telling anyone.
    void AppendPoints(const double* keys, const double* ys, int count);
    void Clear();
    void SetColor(const QColor& c);
    QColor Color() const { return FGraph->pen().color(); }

    // Value range of all points so far; false when there are none.
    bool ValueRange(double& lo, double& hi) const;

    std::function<void(TKvChartSeries* s, qint64 before, int count)> OnPointsAdded;

private:
    QCPGraph* FGraph;
    QSharedPointer<TKvGraphData> FData;
    double FMinY = 0, FMaxY = 0;
};
