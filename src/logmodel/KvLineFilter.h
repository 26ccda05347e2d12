// Which lines of a log a filtered view shows: those that match a query, or
// those that do not. The store keeps every line; this keeps the shown
// lines' numbers, found a piece at a time so that turning a filter on over
// a long log never holds the window, and follows the log as it grows, is
// edited, loses its oldest lines or is cleared.
#pragma once

#include "logmodel/KvLogSearch.h"

#include <memory>
#include <vector>

class TKvLineFilter {
public:
    enum TMode { Off, Only, Hide };

    // Starts afresh; a query that finds nothing (empty, faulty) filters
    // nothing out in Hide and everything in Only.
    void Set(TMode mode, std::shared_ptr<const TKvFindQuery> query);
    TMode Mode() const { return FMode; }
    bool Active() const { return FMode != Off; }
    const std::shared_ptr<const TKvFindQuery>& Query() const { return FQuery; }

    // Lines from `low` on changed, came or went: they are looked at again.
    void TextChanged(qsizetype low);
    // The first `n` lines left the store; the others moved up by n.
    void Dropped(qsizetype n);

    // Looks at lines until every line of `s` is placed (true) or `goOn`
    // says stop; at least one piece of work.
    bool Step(const TKvLineStore& s, const TKvGoOn& goOn);
    // Lines looked at so far: [0, Placed()).
    qsizetype Placed() const { return FPlaced; }
    // Characters a piece of work looks at; 0: as many as the query suits.
    qsizetype PieceUnits = 0;

    // Shown lines, in order: Rows() of them, row r being line LineOf(r).
    qsizetype Rows() const { return qsizetype(FRows.size() - FFirst); }
    qsizetype LineOf(qsizetype row) const { return FRows[FFirst + size_t(row)] - FDropped; }
    // The row of `line`, or of the first shown line after it (Rows() when none).
    qsizetype RowOf(qsizetype line) const;
    bool Shows(qsizetype line) const;

private:
    TMode FMode = Off;
    std::shared_ptr<const TKvFindQuery> FQuery;
    // Shown lines plus the lines dropped before them, so that a drop costs
    // nothing per row; rows before FFirst are gone.
    std::vector<qsizetype> FRows;
    size_t FFirst = 0;
    qsizetype FDropped = 0;
    qsizetype FPlaced = 0;
    std::vector<qsizetype> FHits;
};
