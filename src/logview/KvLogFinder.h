// Find on a log view: the next or previous match selected and scrolled into
// view, every match in the visible lines marked, and the matches counted.
// Plain text is looked for on the window's thread in slices of a few
// milliseconds; an expression is matched on a worker over batches of lines
// copied out of the view, so the window keeps answering. The log may grow (or
// be cleared) meanwhile.
#pragma once

#include "logmodel/KvLogSearch.h"
#include "logmodel/KvRegexWorker.h"
#include "logview/KvLogView.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QTimer;

class TKvLogFinder : public QObject {
    Q_OBJECT
public:
    explicit TKvLogFinder(TKvLogView* view, QObject* parent = nullptr);
    ~TKvLogFinder() override;

    // A new query ends the search and the count of the one before.
    void SetQuery(const QString& text, const TKvFindOptions& options);
    const TKvFindQuery& Query() const { return *FQuery; }
    // From the end of the selection (or the caret) on, wrapping at the end.
    void FindNext();
    // Before the start of the selection (or the caret), wrapping at the start.
    void FindPrevious();
    // Ends all work and the marks; the view follows its end again.
    void Stop();
    // The view scrolled by the user to its last line follows the end again,
    // as a terminal does; the matches stay marked.
    void ScrolledTo(int value);

    bool Searching() const { return FScan.State() == TKvFindScan::Running || FRxSearching; }
    bool Counting() const { return (FCounter.Active() || FRxCounting) && !FCountDone; }
    // Matches in the log (-1 until counted) and the number of the selected
    // match among them (0 while unknown).
    qsizetype Total() const { return FTotal; }
    qsizetype Number() const { return FNumber; }
    TKvFindMatch Current() const { return FCurrent; }
    // Lines the expression gave up on (its step limit), so far.
    qsizetype TooComplex() const {
        return FQuery->Options().Regex ? FRxTooComplex : FCounter.TooComplex();
    }
    TKvLogView* View() const { return FView.data(); }

    // Longest piece of work in one go, and how often a finished count looks
    // for lines added since.
    int SliceMs = 8;
    int WatchMs = 250;

signals:
    void Found(const TKvFindMatch& match, bool wrapped);
    void NotFound();
    // Total or number changed, or counting began or ended.
    void CountChanged();

private:
    QPointer<TKvLogView> FView;
    std::shared_ptr<const TKvFindQuery> FQuery;
    TKvFindScan FScan;
    TKvMatchCounter FCounter;
    QTimer* FWork;
    QTimer* FWatch;
    TKvFindMatch FCurrent;
    qsizetype FNumber = 0;
    qsizetype FTotal = -1;
    bool FCountDone = false;
    bool FBackward = false;
    // Where the last search started: its match follows the one shown then.
    TKvFindMatch FFrom;
    qsizetype FSeenSegments = -1;
    qsizetype FSeenLength = -1;
    // A match being brought into view: its scrolling is not the user's.
    bool FShowing = false;

    void Search(bool backward);
    void RunSlice();
    void Report(bool always = false);
    void Watch();
    void TakeChanges();
    void ShowFound();
    void ShowMatch(const TKvFindMatch& m, bool wrapped);

    // Expression work: one batch in flight at a time, the search's first.
    std::unique_ptr<TKvRegexWorker> FRx;
    uint64_t FRxJob = 0, FRxLastJob = 0; // in flight (0: none), last numbered
    bool FRxForCount = false;
    bool FRxSearching = false, FRxWrapped = false;
    TKvTextPos FRxOrigin;
    qsizetype FRxNext = 0; // forwards: the next line; backwards: the end of the next batch
    bool FRxCounting = false, FRxSeen = false;
    qsizetype FRxDone = 0, FRxCount = 0, FRxBefore = 0, FRxTooComplex = 0;
    // Of those, the last line counted: it may still grow.
    qsizetype FRxLastMatches = 0;
    bool FRxLastTooComplex = false;
    TKvFindMatch FRxTarget;
    void RxSend();
    void RxTake(const TKvRegexResult& r);
    void RxTakeSearch(const TKvRegexResult& r);
    void RxCountFrom(TKvFindMatch target);
    void RxCancel();
};
