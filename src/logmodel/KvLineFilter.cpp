/*
 * Step walks the store from FPlaced and appends the shown lines to FRows as line + FDropped; RowOf
 * and Shows then find them by binary search. That needs FRows in rising order, so TextChanged cuts
 * the rows from the changed line on before Step places those lines again.
 */
#include "logmodel/KvLineFilter.h"

#include <algorithm>

void TKvLineFilter::Set(TMode mode, std::shared_ptr<const TKvFindQuery> query) {
    FMode = mode;
    FQuery = std::move(query);
    FRows.clear();
    FFirst = 0;
    FDropped = 0;
    FPlaced = 0;
}

void TKvLineFilter::TextChanged(qsizetype low) {
    if (low >= FPlaced)
        return;
    FPlaced = std::max<qsizetype>(low, 0);
    FRows.erase(
        std::lower_bound(FRows.begin() + std::ptrdiff_t(FFirst), FRows.end(), FPlaced + FDropped),
        FRows.end());
}

void TKvLineFilter::Dropped(qsizetype n) {
    if (n <= 0)
        return;
    FDropped += n;
    FPlaced = std::max<qsizetype>(FPlaced - n, 0);
    while (FFirst < FRows.size() && FRows[FFirst] < FDropped)
        ++FFirst;
    // Rows gone take their room back once they are half of it.
    if (FFirst > 4096 && FFirst * 2 > FRows.size()) {
        FRows.erase(FRows.begin(), FRows.begin() + std::ptrdiff_t(FFirst));
        FFirst = 0;
    }
}

bool TKvLineFilter::Step(const TKvLineStore& s, const TKvGoOn& goOn) {
    const qsizetype count = s.Count();
    if (FPlaced > count)
        TextChanged(count);
    if (FMode == Off)
        return true;
    const qsizetype units = PieceUnits > 0 ? PieceUnits : FQuery ? FQuery->PieceUnits() : 1 << 20;
    while (FPlaced < count) {
        const qsizetype end = std::min(count, KvPieceEnd(s, FPlaced, units));
        FHits.clear();
        if (FQuery)
            FQuery->Scan(s, FPlaced, 0, end, [this](qsizetype line, qsizetype, qsizetype) {
                // Several matches in one line count once; comparing with the last hit is enough
                // only while hits come in line order.
                if (FHits.empty() || FHits.back() != line)
                    FHits.push_back(line);
                return true;
            });
        if (FMode == Only) {
            for (qsizetype line : FHits)
                FRows.push_back(line + FDropped);
        } else {
            auto hit = FHits.begin();
            for (qsizetype line = FPlaced; line < end; ++line) {
                if (hit != FHits.end() && *hit == line)
                    ++hit;
                else
                    FRows.push_back(line + FDropped);
            }
        }
        FPlaced = end;
        // FPlaced has already moved on, so a stopped run resumes behind this piece.
        if (FPlaced < count && goOn && !goOn())
            return false;
    }
    return true;
}

qsizetype TKvLineFilter::RowOf(qsizetype line) const {
    const auto from = FRows.begin() + std::ptrdiff_t(FFirst);
    return qsizetype(std::lower_bound(from, FRows.end(), line + FDropped) - from);
}

bool TKvLineFilter::Shows(qsizetype line) const {
    const qsizetype row = RowOf(line);
    // RowOf may give the next shown line instead, or Rows(), which has no entry for LineOf to
    // read.
    return row < Rows() && LineOf(row) == line;
}
