/*
 * Searches a log view and counts the matches in short slices on a zero-interval timer, so that the
 * event loop runs between them. SetQuery starts a count, FindNext and FindPrevious start a scan,
 * and RunSlice moves both on, the scan first. A match that is found gets selected in the view and
 * becomes the counter's target, from which its number comes. Once the count is complete, Watch
 * looks at the store periodically and sets the work going again when text changed.
 */
#include "platform/KvLogFinder.h"

#include <QElapsedTimer>
#include <QScrollBar>
#include <QTimer>

TKvLogFinder::TKvLogFinder(TKvLogView* view, QObject* parent)
    : QObject(parent), FView(view), FQuery(std::make_shared<TKvFindQuery>()),
      FWork(new QTimer(this)), FWatch(new QTimer(this)) {
    FWork->setSingleShot(true);
    FWork->setInterval(0);
    connect(FWork, &QTimer::timeout, this, [this] { RunSlice(); });
    connect(FWatch, &QTimer::timeout, this, [this] { Watch(); });
    if (view)
        connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this,
                [this](int value) { ScrolledTo(value); });
}

void TKvLogFinder::ScrolledTo(int value) {
    // ShowFound turns following off; with a valid query, scrolling down to the bottom turns it on
    // again.
    if (!FView || FShowing || FView->FollowEnd() || !FQuery->IsValid())
        return;
    if (value >= FView->verticalScrollBar()->maximum())
        FView->SetFollowEnd(true);
}

TKvLogFinder::~TKvLogFinder() {
    Stop();
}

void TKvLogFinder::SetQuery(const QString& text, const TKvFindOptions& options) {
    // The same query is ignored only while its count is active, so that asking again after Stop
    // sets up marks and count anew.
    if (text == FQuery->Text() && options == FQuery->Options() && FCounter.Active())
        return;
    FQuery = std::make_shared<TKvFindQuery>(text, options);
    FScan.Cancel();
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
    // The callback holds the query by shared pointer, so a repaint still has its object after
    // FQuery was replaced.
    std::shared_ptr<const TKvFindQuery> q = FQuery;
    FView->MarkRanges = [q](qsizetype, QStringView text, qsizetype textCol, qsizetype length,
                            TKvLogView::TMarkRanges& out) {
        q->MatchesIn(text, textCol, length, out);
    };
    FView->viewport()->update();
    // Changes noted so far are discarded, because the count starts afresh on the next line.
    FView->TakeLowestChange();
    FCounter.Start(FQuery);
    FWork->start();
    emit CountChanged();
}

void TKvLogFinder::FindNext() {
    Search(false);
}

void TKvLogFinder::FindPrevious() {
    Search(true);
}

void TKvLogFinder::Search(bool backward) {
    if (!FView || !FQuery->IsValid())
        return;
    const TKvLineStore& s = FView->Store();
    TKvTextPos from{FView->CaretLine(), FView->CaretCol()};
    // Stays empty unless the selection lies on one line: columns 4 to 9 give a match of length 5
    // at column 4. ShowFound compares it with FCurrent to tell a step from the shown match from a
    // search begun elsewhere.
    FFrom = TKvFindMatch();
    if (FView->HasSelection()) {
        qsizetype a, b;
        FView->SelectionOffsets(a, b);
        TKvTextPos start, end;
        s.PositionOf(a, start.Line, start.Col);
        s.PositionOf(b, end.Line, end.Col);
        // Going on from the far edge keeps the selected match from being found again.
        from = backward ? start : end;
        if (start.Line == end.Line)
            FFrom = {start.Line, start.Col, end.Col - start.Col};
    }
    FBackward = backward;
    FScan.Start(FQuery, from, backward);
    FWork->start();
}

// FQuery is kept, so a later FindNext still searches and starts a count; the marks return only
// with SetQuery.
void TKvLogFinder::Stop() {
    FScan.Cancel();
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

void TKvLogFinder::TakeChanges() {
    const qsizetype low = FView->TakeLowestChange();
    if (low == TKvLineStore::kNoChange)
        return;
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
    // One clock serves both jobs: a scan that used up the slice leaves goOn() false, and the count
    // gets no turn in that pass.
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
    // The timer is single-shot, so unfinished work has to arm it again here.
    if (FScan.State() == TKvFindScan::Running || (FCounter.Active() && !FCountDone))
        FWork->start();
}

void TKvLogFinder::ShowFound() {
    const TKvFindMatch m = FScan.Match();
    const bool wrapped = FScan.Wrapped();
    // The match after (or before) the one shown has the number after (or
    // before) it, even while the count follows lines added at the end; the
    // last one, reached backwards, needs the whole count. Any other match is
    // numbered by counting afresh.
    const bool adjacent =
        FFrom.Found() && FFrom == FCurrent && FNumber > 0 && (FCountDone || !wrapped || !FBackward);
    FCurrent = m;
    if (adjacent) {
        // With 7 matches, going back from number 1 wraps to 7, and going forward from 7 wraps to
        // 1.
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
    // Selecting may move the scroll bar; the flag keeps ScrolledTo from taking that for the user
    // reaching the end.
    FShowing = true;
    FView->SetFollowEnd(false);
    FView->SelectRange(m.Line, m.Col, m.Length);
    FShowing = false;
    emit Found(m, wrapped);
    emit CountChanged();
}

void TKvLogFinder::Report(bool always) {
    const TKvLineStore& s = FView->Store();
    const qsizetype total = FCounter.Total(s);
    const qsizetype number = FCounter.TargetNumber(s);
    // The store's size is noted so that Watch can tell cheaply whether the figures may have moved.
    FSeenSegments = s.SegmentCount();
    FSeenLength = s.TextLength();
    if (always || total != FTotal || number != FNumber) {
        FTotal = total;
        FNumber = number;
        emit CountChanged();
    }
}

void TKvLogFinder::Watch() {
    if (!FView || !FCounter.Active()) {
        FWatch->stop();
        return;
    }
    TakeChanges();
    // TakeChanges found changed text: the watch rests until RunSlice has finished the recount and
    // starts it again.
    if (!FCountDone) {
        FWatch->stop();
        FWork->start();
        return;
    }
    const TKvLineStore& s = FView->Store();
    if (s.SegmentCount() != FSeenSegments || s.TextLength() != FSeenLength)
        Report();
}
