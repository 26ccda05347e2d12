/*
 * Appends points directly to the plot library's data vector and keeps the lowest and highest value
 * as it goes, so a range request needs no scan. The series and its graph share one container, so
 * new points show at the graph's next replot; nothing here asks for one.
 */
#include "chart/KvChartSeries.h"

#include <algorithm>

void TKvGraphData::AppendYs(const double* ys, int n, double base) {
    if (n <= 0)
        return;
    // The vector may hold spare slots at its front that size() leaves out, so the write position
    // and the first key are taken separately. After 100 points the next keys are 100, 101 and so
    // on.
    const qsizetype old = mData.size();
    const double k0 = double(size());
    // Geometric growth by reallocation: large blocks move by remapping, and
    // pages not yet written cost nothing.
    mData.resize(old + n);
    QCPGraphData* d = mData.data() + old;
    for (int i = 0; i < n; ++i) {
        d[i].key = k0 + i;
        d[i].value = ys[i] + base;
    }
}

// Nothing is sorted here: the container finds keys by binary search and relies on their order.
void TKvGraphData::AppendKeyed(const double* keys, const double* ys, int n) {
    if (n <= 0)
        return;
    const qsizetype old = mData.size();
    mData.resize(old + n);
    QCPGraphData* d = mData.data() + old;
    for (int i = 0; i < n; ++i) {
        d[i].key = keys[i];
        d[i].value = ys[i];
    }
}

TKvChartSeries::TKvChartSeries(QCPGraph* graph)
    : FGraph(graph), FData(QSharedPointer<TKvGraphData>::create()) {
    setParent(graph);
    graph->setData(FData.staticCast<QCPGraphDataContainer>());
}

void TKvChartSeries::Append(const double* ys, int count, double base) {
    if (count <= 0)
        return;
    // Asked before appending, which makes the container non-empty. Without it the initial 0 would
    // enter the range: values 5 to 9 would give 0 to 9.
    const bool first = FData->isEmpty();
    FData->AppendYs(ys, count, base);
    auto [mn, mx] = std::minmax_element(ys, ys + count);
    if (first) {
        FMinY = *mn + base;
        FMaxY = *mx + base;
    } else {
        FMinY = std::min(FMinY, *mn + base);
        FMaxY = std::max(FMaxY, *mx + base);
    }
}

void TKvChartSeries::AppendPoints(const double* keys, const double* ys, int count) {
    if (count <= 0)
        return;
    const bool first = FData->isEmpty();
    FData->AppendKeyed(keys, ys, count);
    auto [mn, mx] = std::minmax_element(ys, ys + count);
    FMinY = first ? *mn : std::min(FMinY, *mn);
    FMaxY = first ? *mx : std::max(FMaxY, *mx);
}

void TKvChartSeries::AddY(const double* ys, int count) {
    if (count <= 0)
        return;
    const qint64 before = Count();
    Append(ys, count, 0);
    if (OnPointsAdded)
        OnPointsAdded(this, before, count);
}

void TKvChartSeries::Clear() {
    FData->clear();
    FMinY = FMaxY = 0;
}

void TKvChartSeries::SetColor(const QColor& c) {
    QPen p = FGraph->pen();
    p.setColor(c);
    FGraph->setPen(p);
}

bool TKvChartSeries::ValueRange(double& lo, double& hi) const {
    if (FData->isEmpty())
        return false;
    lo = FMinY;
    hi = FMaxY;
    return true;
}
