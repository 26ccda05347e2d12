/*
 * Runs a find over a log that may change meanwhile, in two ways that share the current match, its
 * number and the total. Plain text goes through a scan and a counter, moved on in timed slices by
 * a zero-interval timer; an expression goes to a worker in batches of copied lines, and each
 * result taken leads to the next batch. In both, a search goes ahead of the count. Changes to the
 * log are taken from the view before counting goes on, so that the lines concerned are counted
 * again. Once a count is complete, a slower timer watches for more text.
 */
#include "logview/KvLogFinder.h"

#include <QElapsedTimer>
#include <QScrollBar>
#include <QTimer>

TKvLogFinder::TKvLogFinder(TKvLogView* view, QObject* parent)
    : QObject(parent), FView(view), FQuery(std::make_shared<TKvFindQuery>()),
      FWork(new QTimer(this)), FWatch(new QTimer(this)) {
    // Single shot with no interval: waiting events get their turn between slices, and RunSlice
    // starts the timer again while work remains.
    FWork->setSingleShot(true);
    FWork->setInterval(0);
    connect(FWork, &QTimer::timeout, this, [this] { RunSlice(); });
    connect(FWatch, &QTimer::timeout, this, [this] { Watch(); });
    if (view)
        connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this,
                [this](int value) { ScrolledTo(value); });
}

void TKvLogFinder::ScrolledTo(int value) {
    if (!FView || FShowing || FView->Reshaping() || FView->FollowEnd() || !FQuery->IsValid())
        return;
    if (value >= FView->verticalScrollBar()->maximum())
        FView->SetFollowEnd(true);
}

TKvLogFinder::~TKvLogFinder() {
    Stop();
    // Ended here and not left to member destruction: the worker's callback posts to this object
    // and needs its members still in place.
    FRx.reset();
}

void TKvLogFinder::SetQuery(const QString& text, const TKvFindOptions& options) {
    // The same query is left alone only while a count for it exists. Stop ends both kinds of
    // count, so the same text given after it starts over.
    if (text == FQuery->Text() && options == FQuery->Options() &&
        (FCounter.Active() || FRxCounting))
        return;
    FQuery = std::make_shared<TKvFindQuery>(text, options);
    FScan.Cancel();
    RxCancel();
    FRxSearching = FRxCounting = false;
    FCurrent = TKvFindMatch();
    FNumber = 0;
    FTotal = -1;
    FCountDone = false;
    FWatch->stop();
    if (!FView)
        return;
    if (!FQuery->IsValid()) {
        FCounter.Cancel();
        FView->MarkRanges = nullptr;
        FView->viewport()->update();
        emit CountChanged();
        return;
    }
    // The callback holds its own share of the query, so the marks do not depend on FQuery, which
    // the next call replaces.
    std::shared_ptr<const TKvFindQuery> q = FQuery;
    FView->MarkRanges = [q](qsizetype, QStringView text, qsizetype textCol, qsizetype length,
                            TKvLogView::TMarkRanges& out) {
        q->MatchesIn(text, textCol, length, out);
    };
    FView->viewport()->update();
    // Changes up to now are dropped, since the count started below begins at the first line.
    FView->TakeLowestChange();
    if (FQuery->Options().Regex) {
        FCounter.Cancel();
        RxCountFrom({});
        RxSend();
    } else {
        FCounter.Start(FQuery);
        FWork->start();
    }
    emit CountChanged();
}

void TKvLogFinder::FindNext() {
    Search(false);
}

void TKvLogFinder::FindPrevious() {
    Search(true);
}

// Starts at the caret, or at the end of the selection that lies in the search direction, so that
// the selected match is not found again: for a match in columns 4 to 7, forwards starts at 7 and
// backwards at 4.
void TKvLogFinder::Search(bool backward) {
    if (!FView || !FQuery->IsValid())
        return;
    const TKvLineStore& s = FView->Store();
    TKvTextPos from{FView->CaretLine(), FView->CaretCol()};
    FFrom = TKvFindMatch();
    if (FView->HasSelection()) {
        qsizetype a, b;
        FView->SelectionOffsets(a, b);
        TKvTextPos start, end;
        s.PositionOf(a, start.Line, start.Col);
        s.PositionOf(b, end.Line, end.Col);
        from = backward ? start : end;
        // Filled only for a selection within one line. ShowMatch compares it with FCurrent to tell
        // whether the user steps on from the match shown.
        if (start.Line == end.Line)
            FFrom = {start.Line, start.Col, end.Col - start.Col};
    }
    FBackward = backward;
    if (FQuery->Options().Regex) {
        // The search goes before the count; a batch of a search before this
        // one would answer for other lines.
        RxCancel();
        // A count batch given up above is not lost: FRxDone moves only when a result is taken, so
        // RxSend later sends the same lines again.
        FRxSearching = true;
        FRxWrapped = false;
        FRxOrigin = from;
        FRxNext = backward ? std::min(from.Line + 1, s.SegmentCount()) : from.Line;
        RxSend();
        return;
    }
    FScan.Start(FQuery, from, backward);
    FWork->start();
}

void TKvLogFinder::Stop() {
    FScan.Cancel();
    RxCancel();
    FRxSearching = FRxCounting = false;
    FCounter.Cancel();
    FWork->stop();
    FWatch->stop();
    FCurrent = TKvFindMatch();
    FNumber = 0;
    FTotal = -1;
    FCountDone = false;
    if (FView) {
        FView->MarkRanges = nullptr;
        FView->viewport()->update();
        FView->SetFollowEnd(true);
    }
}

// Takes the lowest changed line from the view and rolls the count back to it. It runs before
// further counting, so that new figures are not added to those of lines that have changed since.
// FView must be set.
void TKvLogFinder::TakeChanges() {
    const qsizetype low = FView->TakeLowestChange();
    if (low == TKvLineStore::kNoChange)
        return;
    if (FQuery->Options().Regex) {
        if (!FRxCounting)
            return;
        if (FCurrent.Found() && low <= FCurrent.Line)
            FNumber = 0;
        // The batch in flight may hold the old text of a changed line, so its result must not be
        // added.
        if (FRxJob && FRxForCount)
            RxCancel();
        // A target on the last counted line rules out taking back just that line, because
        // FRxBefore and FRxSeen may rest on its matches.
        if (low < FRxDone) {
            // Lines arriving change only the last line counted: its matches
            // are taken back and it is counted again.
            if (low == FRxDone - 1 && FRxLastMatches >= 0 &&
                !(FRxTarget.Found() && FRxTarget.Line >= low)) {
                FRxCount -= FRxLastMatches;
                FRxTooComplex -= FRxLastTooComplex ? 1 : 0;
                FRxDone = low;
                // -1 bars a second take-back until a new batch has given figures for its last
                // line.
                FRxLastMatches = -1;
            } else {
                RxCountFrom(FRxTarget);
            }
        }
        FCountDone = false;
        return;
    }
    // An unfinished count is carried on by RunSlice or Watch; a finished one has no work timer
    // running and must be started again here.
    const bool wasCounted = FCounter.Active() && FCountDone;
    // Matches up to the one shown keep their numbers unless lines there changed.
    if (FCurrent.Found() && low <= FCurrent.Line)
        FNumber = 0;
    FCounter.TextChanged(low);
    // What follows the change is counted again (the whole log when lines
    // before the counted end changed).
    FCountDone = false;
    if (wasCounted)
        FWork->start();
}

void TKvLogFinder::RunSlice() {
    if (!FView)
        return;
    QElapsedTimer spent;
    spent.start();
    // Search and count share this clock, so a search that uses up SliceMs leaves the count for a
    // later turn.
    const TKvGoOn goOn = [&] { return spent.elapsed() < SliceMs; };
    const TKvLineStore& s = FView->Store();
    TakeChanges();
    // The search the user waits for goes first; its match is painted before
    // the count goes on.
    if (FScan.State() == TKvFindScan::Running) {
        const TKvFindScan::TState st = FScan.Step(s, goOn);
        if (st == TKvFindScan::Found)
            ShowFound();
        else if (st == TKvFindScan::NotFound)
            emit NotFound();
        if (st != TKvFindScan::Running) {
            // Asked after ShowFound, which may have begun a new count.
            if (FCounter.Active() && !FCountDone)
                FWork->start();
            return;
        }
    }
    if (FCounter.Active() && !FCountDone && goOn()) {
        if (FCounter.Step(s, goOn)) {
            FCountDone = true;
            // Counting has ended: shown even where the figures stay.
            Report(true);
            FWatch->start(WatchMs);
        }
    }
    if (FScan.State() == TKvFindScan::Running || (FCounter.Active() && !FCountDone))
        FWork->start();
}

void TKvLogFinder::ShowFound() {
    ShowMatch(FScan.Match(), FScan.Wrapped());
}

void TKvLogFinder::ShowMatch(const TKvFindMatch& m, bool wrapped) {
    // The match after (or before) the one shown has the number after (or
    // before) it, even while the count follows lines added at the end; the
    // last one, reached backwards, needs the whole count. Any other match is
    // numbered by counting afresh.
    const bool adjacent =
        FFrom.Found() && FFrom == FCurrent && FNumber > 0 && (FCountDone || !wrapped || !FBackward);
    FCurrent = m;
    if (FQuery->Options().Regex) {
        if (adjacent && FCountDone && !wrapped) {
            FNumber = FBackward ? FNumber - 1 : FNumber + 1;
            FRxTarget = m;
            // Report adds one to FRxBefore to get the number, so match 5 is stored as 4.
            FRxBefore = FNumber - 1;
            FRxSeen = true;
        } else {
            RxCountFrom(m);
            FNumber = 0;
            RxSend();
        }
    } else if (adjacent) {
        // Wrapping forwards lands on match 1, backwards on the last one, whose number is the
        // total.
        if (wrapped)
            FNumber = FBackward ? FCounter.Total(FView->Store()) : 1;
        else
            FNumber = FBackward ? FNumber - 1 : FNumber + 1;
        FCounter.SetTarget(m, FNumber);
        if (FCountDone)
            Report();
    } else {
        FCounter.Start(FQuery, m);
        FCountDone = false;
        FNumber = 0;
        FWatch->stop();
    }
    // Covers the scrolling that SelectRange causes. Without it, a match on the last page would
    // look to ScrolledTo like the user reaching the end, and following would be turned on again.
    FShowing = true;
    FView->SetFollowEnd(false);
    FView->SelectRange(m.Line, m.Col, m.Length);
    FShowing = false;
    emit Found(m, wrapped);
    emit CountChanged();
}

// Brings FTotal and FNumber up to the counted figures and signals only a difference, unless
// `always` is set. The store's size is noted too, for Watch to compare at its next look.
void TKvLogFinder::Report(bool always) {
    const TKvLineStore& s = FView->Store();
    const bool rx = FQuery->Options().Regex;
    const qsizetype total = rx ? FRxCount : FCounter.Total(s);
    const qsizetype number = rx ? (FRxSeen ? FRxBefore + 1 : 0) : FCounter.TargetNumber(s);
    FSeenSegments = s.SegmentCount();
    FSeenLength = s.TextLength();
    if (always || total != FTotal || number != FNumber) {
        FTotal = total;
        FNumber = number;
        emit CountChanged();
    }
}

// Ticks while a count is complete. A change that reopens the count stops this timer and hands over
// to the batches or the work timer, which start it again when they are done.
void TKvLogFinder::Watch() {
    if (!FView || !(FCounter.Active() || FRxCounting)) {
        FWatch->stop();
        return;
    }
    TakeChanges();
    if (!FCountDone) {
        FWatch->stop();
        if (FRxCounting)
            RxSend();
        else
            FWork->start();
        return;
    }
    const TKvLineStore& s = FView->Store();
    if (s.SegmentCount() != FSeenSegments || s.TextLength() != FSeenLength)
        Report();
}

namespace {
// Characters and lines of one batch of expression work: a batch is copied
// in well under a millisecond, and giving it up costs at most one line.
constexpr qsizetype kRxBatchUnits = 32 * 1024;
// Bounds batches of short lines: an empty line counts as 2 units, so 4096 of them use only 8192 of
// the 32768.
constexpr qsizetype kRxBatchLines = 4096;
} // namespace

// A result already on its way carries the old job number. FRxJob no longer equals it, so RxTake
// passes over it.
void TKvLogFinder::RxCancel() {
    if (FRx)
        FRx->Cancel();
    FRxJob = 0;
    FRxForCount = false;
}

void TKvLogFinder::RxCountFrom(TKvFindMatch target) {
    if (FRxJob && FRxForCount)
        RxCancel();
    FRxCounting = true;
    FCountDone = false;
    FRxDone = FRxCount = FRxBefore = FRxTooComplex = 0;
    FRxSeen = false;
    FRxLastMatches = -1;
    FRxTarget = target;
    FWatch->stop();
}

void TKvLogFinder::RxSend() {
    if (!FView || FRxJob)
        return;
    const TKvLineStore& s = FView->Store();
    qsizetype a = 0, b = 0;
    bool forCount = false;
    // Goes round again only to switch from the part up to the log's edge to the wrapped part. When
    // that is used up as well, the search ends without a match.
    while (FRxSearching) {
        const qsizetype segs = s.SegmentCount();
        if (!FBackward) {
            const qsizetype stop = FRxWrapped ? std::min(segs, FRxOrigin.Line + 1) : segs;
            if (FRxNext < stop) {
                a = b = FRxNext;
                // b == a lets the first line through whatever its length; a line above the unit
                // limit would otherwise give an empty batch and no progress.
                for (qsizetype units = 0;
                     b < stop && (b == a || (units < kRxBatchUnits && b - a < kRxBatchLines)); ++b)
                    units += s.LineLength(b) + 2;
                break;
            }
        } else {
            const qsizetype lo = FRxWrapped ? std::min(FRxOrigin.Line, segs) : 0;
            // The log may have become shorter since the last batch.
            FRxNext = std::min(FRxNext, segs);
            if (FRxNext > lo) {
                a = b = FRxNext;
                for (qsizetype units = 0;
                     a > lo && (a == b || (units < kRxBatchUnits && b - a < kRxBatchLines)); --a)
                    units += s.LineLength(a - 1) + 2;
                break;
            }
        }
        if (FRxWrapped) {
            FRxSearching = false;
            emit NotFound();
            break;
        }
        FRxWrapped = true;
        FRxNext = FBackward ? segs : 0;
    }
    if (!FRxSearching) {
        if (!FRxCounting)
            return;
        // This can move FRxDone back, so it has to come before the next lines are chosen.
        TakeChanges();
        if (FCountDone)
            return;
        const qsizetype segs = s.SegmentCount();
        if (FRxDone >= segs) {
            FCountDone = true;
            Report(true);
            FWatch->start(WatchMs);
            return;
        }
        a = b = FRxDone;
        for (qsizetype units = 0;
             b < segs && (b == a || (units < kRxBatchUnits && b - a < kRxBatchLines)); ++b)
            units += s.LineLength(b) + 2;
        forCount = true;
    }
    TKvRegexBatch batch;
    batch.Job = FRxJob = ++FRxLastJob;
    batch.Query = FQuery;
    batch.FirstLine = a;
    batch.Lines.reserve(size_t(b - a));
    for (qsizetype k = a; k < b; ++k)
        batch.Lines.push_back(s.Line(k));
    FRxForCount = forCount;
    // Started with the first expression. Results come back to the window's
    // thread as events; the worker is ended before this object, so none can
    // arrive after it.
    if (!FRx)
        FRx = std::make_unique<TKvRegexWorker>([this](TKvRegexResult r) {
            QMetaObject::invokeMethod(
                this, [this, r = std::move(r)] { RxTake(r); }, Qt::QueuedConnection);
        });
    FRx->Post(std::move(batch));
}

void TKvLogFinder::RxTake(const TKvRegexResult& r) {
    if (r.Job != FRxJob || !FView)
        return;
    // Cleared before RxSend is called below, which returns at once while a job is in flight.
    FRxJob = 0;
    if (FRxForCount) {
        FRxForCount = false;
        for (const TKvFindMatch& m : r.Matches) {
            ++FRxCount;
            if (!FRxTarget.Found())
                continue;
            // Matches are ordered by line, then column. For a target that is the third match,
            // FRxBefore ends at 2 and Report gives number 3.
            if (m.Line < FRxTarget.Line || (m.Line == FRxTarget.Line && m.Col < FRxTarget.Col))
                ++FRxBefore;
            else if (m == FRxTarget)
                FRxSeen = true;
        }
        FRxTooComplex += r.TooComplex;
        FRxDone = r.FirstLine + r.LineCount;
        FRxLastMatches = r.LastLineMatches;
        FRxLastTooComplex = r.LastLineTooComplex;
        // Lines given up on are said as they are found.
        if (r.TooComplex > 0)
            emit CountChanged();
    } else if (FRxSearching) {
        RxTakeSearch(r);
    }
    RxSend();
}

void TKvLogFinder::RxTakeSearch(const TKvRegexResult& r) {
    const TKvTextPos& o = FRxOrigin;
    if (!FBackward) {
        for (const TKvFindMatch& m : r.Matches) {
            // With a start at column 10, a match at column 4 of the same line belongs to the
            // wrapped part: it is skipped now and taken after the wrap.
            if (m.Line == o.Line && !FRxWrapped && m.Col < o.Col)
                continue;
            // Switched off before ShowMatch, which may call RxSend and would otherwise send
            // another search batch.
            FRxSearching = false;
            // Back in the starting line, a match at or after the starting column means that the
            // search has come full circle.
            if (m.Line == o.Line && FRxWrapped && m.Col >= o.Col)
                emit NotFound();
            else
                ShowMatch(m, FRxWrapped);
            return;
        }
        FRxNext = r.FirstLine + r.LineCount;
        return;
    }
    for (auto it = r.Matches.rbegin(); it != r.Matches.rend(); ++it) {
        if (it->Line == o.Line && (FRxWrapped ? it->Col < o.Col : it->Col >= o.Col))
            continue;
        FRxSearching = false;
        ShowMatch(*it, FRxWrapped);
        return;
    }
    // An exclusive end: the next batch stops just before this one's first line.
    FRxNext = r.FirstLine;
}
