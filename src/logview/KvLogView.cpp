/*
 * Shows a line store as scrolling text that can be selected, filtered and, unless read-only,
 * edited. Edits go to the store first, then move the caret and mark the view as changed; filter,
 * scroll bars, scrolling and repaint follow in a refresh that quick changes share. Caret and
 * anchor are store lines and columns, while the vertical bar counts rows. The two differ under a
 * filter, so they are converted wherever they meet. Painting reads just the rows in the window.
 * Filtering and seeking a marked line run in short slices on the event loop.
 */
#include "logview/KvLogView.h"

#include "logmodel/KvStyledText.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <memory>

namespace {
// A log that grows moves its scroll bar's range many times a second while
// the slider, at its smallest and at the end, stays where it is: the bar is
// repainted only when what it shows changes.
class TKvScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    void sliderChange(SliderChange change) override {
        if (change != SliderRangeChange && change != SliderValueChange) {
            QScrollBar::sliderChange(change);
            return;
        }
        // Range and value usually change together: look once both are set.
        if (FCheckQueued)
            return;
        // Stays set until the queued call runs, so a burst of changes posts one check.
        FCheckQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                FCheckQueued = false;
                // Compared with what was last painted, not with the previous change, so changes
                // that cancel each other out cost no repaint.
                if (!FShownValid || Look() != FShown)
                    update();
            },
            Qt::QueuedConnection);
    }
    void paintEvent(QPaintEvent* e) override {
        // Noted at each paint, whatever caused it, so the next check compares with what is on
        // screen.
        FShown = Look();
        FShownValid = true;
        QScrollBar::paintEvent(e);
    }

private:
    // What decides whether the bar has to be drawn again: the slider's rectangle, and whether the
    // value rests at either end of the range.
    struct TLook {
        QRect Slider;
        bool AtMin = false, AtMax = false;
        bool operator==(const TLook&) const = default;
    };
    TLook FShown;
    bool FShownValid = false;
    bool FCheckQueued = false;

    TLook Look() const {
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        TLook l;
        l.Slider =
            style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, this);
        l.AtMin = value() == minimum();
        l.AtMax = value() == maximum();
        return l;
    }
};

// Lines longer than this are measured and painted as if every character had
// the width of 'M': exact measuring would cost in proportion to the line.
constexpr qsizetype kMeasureLimit = 2000;

// The accessibility interface counts in int; a log may hold more.
int ToInt(qsizetype n) {
    // Saturates instead of wrapping: 3000000000 becomes 2147483647, and a negative count becomes
    // 0.
    return int(std::clamp<qsizetype>(n, 0, INT_MAX));
}

// Screen readers and UI automation read the log like a standard text view.
class TKvLogViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit TKvLogViewAccessible(TKvLogView* w)
        : QAccessibleWidget(w, QAccessible::EditableText) {}

    TKvLogView* View() const { return static_cast<TKvLogView*>(widget()); }

    // The text interface is a second base class at its own address within the object, so the void
    // pointer must be made from a pointer cast to that type.
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.multiLine = true;
        s.readOnly = View()->ReadOnly();
        s.editable = !View()->ReadOnly();
        s.selectableText = true;
        return s;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value)
            return View()->Text();
        return QAccessibleWidget::text(t);
    }

    // QAccessibleTextInterface
    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        if (index != 0 || !View()->HasSelection())
            return;
        qsizetype a, b;
        View()->SelectionOffsets(a, b);
        *start = ToInt(a);
        *end = ToInt(b);
    }
    int selectionCount() const override { return View()->HasSelection() ? 1 : 0; }
    // The view has a single selection, so adding one replaces it.
    void addSelection(int start, int end) override { View()->SetSelectionOffsets(start, end); }
    // Setting the caret where it already stands moves the anchor onto it, which ends the selection
    // without moving the caret.
    void removeSelection(int) override {
        View()->SetCaret(View()->CaretLine(), View()->CaretCol());
    }
    void setSelection(int, int start, int end) override { View()->SetSelectionOffsets(start, end); }
    int cursorPosition() const override { return ToInt(View()->CaretOffset()); }
    void setCursorPosition(int position) override {
        qsizetype l, c;
        View()->Store().PositionOf(position, l, c);
        View()->SetCaret(l, c);
    }
    QString text(int startOffset, int endOffset) const override {
        // Offsets outside the text (an end of -1 among them) mean its edges.
        const qsizetype length = View()->Store().TextLength();
        const qsizetype from = std::clamp<qsizetype>(startOffset, 0, length);
        const qsizetype to = endOffset < 0 ? length : std::clamp<qsizetype>(endOffset, 0, length);
        return View()->Store().Mid(from, to);
    }
    int characterCount() const override { return ToInt(View()->Store().TextLength()); }
    // No geometry is offered to screen readers: this gives an empty rectangle, and offsetAtPoint
    // gives -1 for every point.
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int startIndex, int) override { setCursorPosition(startIndex); }
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = offset;
        *endOffset = offset;
        return QString();
    }
};

// Returning null for other classes lets Qt go on to its other factories.
QAccessibleInterface* LogViewFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("TKvLogView") && object && object->isWidgetType())
        return new TKvLogViewAccessible(static_cast<TKvLogView*>(object));
    return nullptr;
}
} // namespace

TKvLogView::TKvLogView(QWidget* parent) : QAbstractScrollArea(parent) {
    // The initialiser of a static runs once per process, so further views do not install the
    // factory again.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(LogViewFactory);
        return true;
    }();
    (void)factoryInstalled;
    setVerticalScrollBar(new TKvScrollBar(Qt::Vertical, this));
    setHorizontalScrollBar(new TKvScrollBar(Qt::Horizontal, this));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The bars are always shown, so a range change has nothing to lay out;
    // the scroll area would otherwise lay out and repaint both bars each time.
    for (QScrollBar* bar : {verticalScrollBar(), horizontalScrollBar()})
        disconnect(bar, &QAbstractSlider::rangeChanged, this, nullptr);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    viewport()->setCursor(Qt::IBeamCursor);
    FTextColor = palette().color(QPalette::Text);
    FBackColor = palette().color(QPalette::Base);
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    SetLogFont(f);
    FFilterTimer = new QTimer(this);
    FFilterTimer->setSingleShot(true);
    // With no interval, the next filter slice runs once the events already waiting have had their
    // turn.
    FFilterTimer->setInterval(0);
    connect(FFilterTimer, &QTimer::timeout, this, [this] { FilterWork(); });
}

TKvLogView::~TKvLogView() = default;

void TKvLogView::SetLogFont(const QFont& f) {
    setFont(f);
    QFontMetrics fm(f);
    // Both cell sizes are kept at 1 or more because rows and columns are worked out by dividing by
    // them.
    FLineHeight = std::max(1, fm.lineSpacing());
    FCharWidth = std::max(1, fm.horizontalAdvance(QLatin1Char('M')));
    // Columns are counted in whole pixels only where the advance is one: a
    // fractional advance (11.4 pixels) would put a selection or a mark
    // beside its characters after a few columns.
    FFixedPitch = QFontInfo(f).fixedPitch() &&
                  fm.horizontalAdvance(QLatin1Char('i')) == FCharWidth &&
                  QFontMetricsF(f).horizontalAdvance(QLatin1Char('M')) == qreal(FCharWidth);
    // A width measured in the old font means nothing in the new one; painting measures the lines
    // again.
    FMeasuredMaxWidth = 0;
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setSingleStep(FCharWidth);
    UpdateScrollBars();
    viewport()->update();
}

void TKvLogView::SetTextColor(const QColor& c) {
    FTextColor = c;
    viewport()->update();
}

void TKvLogView::SetBackgroundColor(const QColor& c) {
    FBackColor = c;
    viewport()->update();
}

void TKvLogView::SetReadOnly(bool on) {
    FReadOnly = on;
    if (QAccessible::isActive()) {
        QAccessible::State s;
        // In a state change event a set flag says that this state changed, not that it is now on,
        // so it is set for both values of `on`.
        s.readOnly = true;
        QAccessibleStateChangeEvent ev(this, s);
        QAccessible::updateAccessibility(&ev);
    }
}

void TKvLogView::BeginUpdate() {
    ++FUpdateDepth;
}

// Calls nest: at a depth of 2 the first EndUpdate just counts down, and the second refreshes once
// if anything changed. A call without a matching BeginUpdate does nothing.
void TKvLogView::EndUpdate() {
    if (FUpdateDepth > 0 && --FUpdateDepth == 0 && FDirty)
        Refresh();
}

void TKvLogView::Changed(bool caretVisible) {
    FDirty = true;
    // The wish is kept until a refresh serves it, so a later Changed(false) does not take back an
    // earlier Changed(true).
    FWantCaretVisible = FWantCaretVisible || caretVisible;
    if (FUpdateDepth == 0)
        Refresh();
}

void TKvLogView::Refresh() {
    FDirty = false;
    Schedule();
}

// Refreshes at once when the last refresh is 16 ms or more ago, and otherwise arms one timer for
// the rest: 10 ms after a refresh it waits 6 ms more. Before the first refresh the time counts as
// 1000 ms, so that one runs directly. Calls made while the timer is armed are covered by it.
void TKvLogView::Schedule() {
    if (FPaintScheduled)
        return;
    const qint64 since = FLastRefresh.isValid() ? FLastRefresh.elapsed() : 1000;
    if (since >= 16) {
        RunPending();
        return;
    }
    FPaintScheduled = true;
    QTimer::singleShot(int(16 - since), this, [this] { RunPending(); });
}

// The order matters. The filter decides how many rows there are, the bars take their range from
// that, and only then can the caret or the end be scrolled to: a bar cuts a value to the range it
// has at that moment, so scrolling first would stop short of new lines.
void TKvLogView::RunPending() {
    FPaintScheduled = false;
    FLastRefresh.restart();
    if (FFilter.Active()) {
        SyncFilter();
        // New lines are placed in this refresh and not a turn later, unless the filter's own timer
        // is already due to do it.
        if (!FFilterTimer->isActive() && FFilter.Placed() < FStore.Count())
            FilterWork();
    }
    UpdateScrollBars();
    if (FWantCaretVisible)
        EnsureCaretVisible();
    FWantCaretVisible = false;
    if (FWantEnd && FFollowEnd)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    FWantEnd = false;
    viewport()->update();
    NotifyAccessibility();
}

// Does a put-off refresh now. A timer armed earlier is not stopped, so it still fires and
// refreshes once more.
void TKvLogView::FlushPending() {
    if (FPaintScheduled || FWantEnd || FWantCaretVisible)
        RunPending();
}

void TKvLogView::NotifyAccessibility() {
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent ev(this, QAccessible::TextUpdated);
    QAccessible::updateAccessibility(&ev);
}

// While the view follows its end, the caret goes behind the last character of `line` and any
// selection ends. Otherwise the reader's caret and selection stay as they are.
void TKvLogView::CaretBehind(qsizetype line) {
    if (!FFollowEnd)
        return;
    FCaretLine = line;
    FCaretCol = FStore.LineLength(line);
    FAnchorLine = FCaretLine;
    FAnchorCol = FCaretCol;
}

void TKvLogView::PutLine(qsizetype i, QStringView t, TKvLineStore::TStyles styles) {
    if (i < 0 && FStore.IsEmpty())
        i = 0;
    if (i < 0 || i >= FStore.SegmentCount())
        return;
    qsizetype before = FStore.SegmentCount();
    FStore.PutLine(i, t, styles);
    CaretBehind(i + FStore.SegmentCount() - before);
    Changed(FFollowEnd);
}

// Takes the same indexes as PutLine and places the caret by the same sum, but leaves the line's
// present text in front of t.
void TKvLogView::AppendToLine(qsizetype i, QStringView t, TKvLineStore::TStyles styles) {
    if (i < 0 && FStore.IsEmpty())
        i = 0;
    if (i < 0 || i >= FStore.SegmentCount())
        return;
    qsizetype before = FStore.SegmentCount();
    FStore.AppendToLine(i, t, styles);
    CaretBehind(i + FStore.SegmentCount() - before);
    Changed(FFollowEnd);
}

void TKvLogView::Add(QStringView t, TKvLineStore::TStyles styles) {
    // Asked before the store changes, since adding text changes the answer. AddedAtEnd needs it to
    // choose the caret's column.
    bool fresh = FStore.IsEmpty() || FStore.EndsWithLineBreak();
    FStore.Add(t, styles);
    AddedAtEnd(fresh);
}

void TKvLogView::Add(std::unique_ptr<TKvLineBlock> block) {
    bool fresh = FStore.IsEmpty() || FStore.EndsWithLineBreak();
    FStore.Add(std::move(block));
    AddedAtEnd(fresh);
}

void TKvLogView::AddedAtEnd(bool fresh) {
    // For a reader who has left the end, new text touches neither caret nor selection, and no
    // scrolling is asked for.
    if (!FFollowEnd) {
        Changed(false);
        return;
    }
    // Behind t, or at the start of the empty line after the CR LF that Add wrote.
    qsizetype last = FStore.SegmentCount() - 1;
    FCaretLine = FAnchorLine = last;
    FCaretCol = FAnchorCol = fresh ? 0 : FStore.LineLength(last);
    Changed(true);
}

void TKvLogView::DeleteLine(qsizetype i) {
    FStore.DeleteLine(i);
    // The deletion may leave caret or anchor outside the store. SetCaret brings the caret back and
    // ends the selection; ClampSelection brings both back and keeps what is left of it.
    if (FFollowEnd)
        SetCaret(FCaretLine, FCaretCol);
    else
        ClampSelection();
    Changed(false);
}

void TKvLogView::DropFront(qsizetype n) {
    // One segment has to stay: asked to drop 100 of 40, this drops 39.
    n = std::min(n, FStore.SegmentCount() - 1);
    if (n <= 0)
        return;
    // Rows the drop takes from above the view.
    const qsizetype rowsGone = FFilter.Active() ? FFilter.RowOf(n) : n;
    // From here on the store counts lines from the new first one, so rowsGone had to be read
    // beforehand, while lines and rows still matched.
    FStore.DropFront(n);
    if (FFilter.Active()) {
        // The store counts its changes from the new first line already.
        FFilter.Dropped(n);
        SyncFilter();
    }
    for (auto [line, col] :
         {std::pair{&FCaretLine, &FCaretCol}, std::pair{&FAnchorLine, &FAnchorCol}}) {
        if (*line < n)
            *line = *col = 0;
        else
            *line -= n;
    }
    // Keeps the same text on top for the reader: a value of 500 with 200 rows gone becomes 300.
    // When the top row itself was dropped, the view goes to the first row left.
    if (!FFollowEnd)
        verticalScrollBar()->setValue(std::max(verticalScrollBar()->value() - int(rowsGone), 0));
    Changed(false);
}

void TKvLogView::SetText(QStringView t) {
    FStore.SetText(t);
    // The filter has to hear of the new text before rows are asked for, as those it holds stand
    // for the old lines.
    SyncFilter();
    // The widest line measured is gone with the old text, so the horizontal range may become
    // smaller again.
    FMeasuredMaxWidth = 0;
    FCaretLine = FCaretCol = FAnchorLine = FAnchorCol = 0;
    Changed(false);
}

void TKvLogView::Clear() {
    FStore.Clear();
    SyncFilter();
    FMeasuredMaxWidth = 0;
    FCaretLine = FCaretCol = FAnchorLine = FAnchorCol = 0;
    Changed(false);
}

void TKvLogView::Trim() {
    FStore.Trim();
    if (FFollowEnd)
        SetCaret(FCaretLine, FCaretCol);
    else
        ClampSelection();
    Changed(false);
}

void TKvLogView::CaretToEnd() {
    if (!FFollowEnd)
        return;
    qsizetype last = FStore.SegmentCount() - 1;
    SetCaret(last, FStore.LineLength(last));
    FWantCaretVisible = true;
    Changed(true);
}

// Notes the wish and leaves the scrolling to RunPending, which first gives the bar the range that
// includes the new lines.
void TKvLogView::ScrollToLastLine() {
    if (!FFollowEnd)
        return;
    FWantEnd = true;
    if (FUpdateDepth == 0)
        Schedule();
}

qsizetype TKvLogView::TopLine() const {
    return LineOfRow(verticalScrollBar()->value());
}

qsizetype TKvLogView::RowCount() const {
    return FFilter.Active() ? FFilter.Rows() : FStore.SegmentCount();
}

qsizetype TKvLogView::LineOfRow(qsizetype row) const {
    if (!FFilter.Active())
        return row;
    if (FFilter.Rows() == 0)
        return 0;
    const qsizetype line = FFilter.LineOf(std::clamp<qsizetype>(row, 0, FFilter.Rows() - 1));
    return std::min(line, FStore.SegmentCount() - 1);
}

// A hidden line has no row of its own, so LineOfRow need not lead back from the result to the same
// line. keyPressEvent and paintEvent check for this.
qsizetype TKvLogView::RowOfLine(qsizetype line) const {
    return FFilter.Active() ? FFilter.RowOf(line) : line;
}

bool TKvLogView::FilterSettled() const {
    if (!FFilter.Active())
        return true;
    // The flag alone is not enough: lines may have been added since the last step, or a change to
    // lines already placed may still wait in the store.
    return FFilterSettled && FFilter.Placed() >= FStore.Count() &&
           FStore.LowestFilterChange() >= FFilter.Placed();
}

// Passes the lowest changed line from the store to the filter and marks the filter's work as open
// again. It runs ahead of refreshing, filtering and painting, so that they do not use rows for
// text that has changed.
void TKvLogView::SyncFilter() {
    const qsizetype low = FStore.TakeLowestFilterChange();
    if (FFilter.Active() && low != TKvLineStore::kNoChange) {
        FFilter.TextChanged(low);
        FFilterSettled = false;
    }
}

void TKvLogView::SetLineFilter(TKvLineFilter::TMode mode,
                               std::shared_ptr<const TKvFindQuery> query) {
    // Read under the old filter, because the bar's row stands for another line once the new one is
    // set.
    const qsizetype reading = TopLine();
    const bool was = FFilter.Active();
    FFilter.Set(mode, std::move(query));
    FStore.TakeLowestFilterChange();
    FFilterTimer->stop();
    FFilterSettled = !FFilter.Active();
    // The line to keep on top while the filter works; -1 means that none has to be kept.
    FFilterAnchor = FFollowEnd ? -1 : reading;
    if (FFilter.Active()) {
        FilterWork();
        return;
    }
    // Marks the bar movements below as the view's own, so that the finder does not take them for
    // the user reaching the end.
    FReshaping = true;
    UpdateScrollBars();
    // Back among every line: the one the user was reading stays on top.
    if (was) {
        if (FFollowEnd)
            verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        else
            verticalScrollBar()->setValue(int(std::min<qsizetype>(reading, INT_MAX)));
    }
    FReshaping = false;
    viewport()->update();
    if (OnFilterChanged)
        OnFilterChanged();
}

// Does one slice of filtering, fits the bars to the rows found so far and puts the view back in
// its place: at the end when it follows, otherwise at the anchor. The timer is started again until
// Step reports that the work is done.
void TKvLogView::FilterWork() {
    if (!FFilter.Active())
        return;
    SyncFilter();
    QElapsedTimer t;
    t.start();
    FFilterSettled = FFilter.Step(FStore, [&] { return t.elapsed() < FilterSliceMs; });
    FReshaping = true;
    UpdateScrollBars();
    auto* vb = verticalScrollBar();
    if (FFollowEnd) {
        vb->setValue(vb->maximum());
    } else if (FFilterAnchor >= 0) {
        // The line read when the filter came, or the first shown after it.
        vb->setValue(int(std::min<qsizetype>(FFilter.RowOf(FFilterAnchor), INT_MAX)));
        const int visible = std::max(1, viewport()->height() / FLineHeight);
        // The anchor is held until more than a window of rows lies from it on, because until then
        // the bar's range is too short to bring it to the top. With 30 rows visible and the anchor
        // at row 100, that takes more than 130 rows. A settled filter lets go of it in any case,
        // as no further rows are coming.
        if (FFilterSettled || FFilter.Rows() - FFilter.RowOf(FFilterAnchor) > visible)
            FFilterAnchor = -1;
    }
    FReshaping = false;
    viewport()->update();
    if (OnFilterChanged)
        OnFilterChanged();
    if (!FFilterSettled)
        FFilterTimer->start();
}

// Moves the caret to the nearest position in the store and ends the selection. Callers that extend
// a selection put the old anchor back afterwards.
void TKvLogView::SetCaret(qsizetype line, qsizetype col) {
    qsizetype segs = FStore.SegmentCount();
    FCaretLine = std::clamp<qsizetype>(line, 0, segs - 1);
    FCaretCol = std::clamp<qsizetype>(col, 0, FStore.LineLength(FCaretLine));
    FAnchorLine = FCaretLine;
    FAnchorCol = FCaretCol;
    viewport()->update();
}

bool TKvLogView::HasSelection() const {
    return FAnchorLine != FCaretLine || FAnchorCol != FCaretCol;
}

// The anchor lies behind the caret when the selection was made backwards, so the two offsets are
// put in order here.
void TKvLogView::SelectionOffsets(qsizetype& from, qsizetype& to) const {
    qsizetype a = FStore.OffsetOf(FAnchorLine, FAnchorCol);
    qsizetype b = FStore.OffsetOf(FCaretLine, FCaretCol);
    from = std::min(a, b);
    to = std::max(a, b);
}

// Keeps the direction: `to` becomes the caret even when it is the smaller offset.
void TKvLogView::SetSelectionOffsets(qsizetype from, qsizetype to) {
    FStore.PositionOf(from, FAnchorLine, FAnchorCol);
    FStore.PositionOf(to, FCaretLine, FCaretCol);
    viewport()->update();
}

// Each line is clamped before its column, since the column's limit is the length of the line that
// results.
void TKvLogView::ClampSelection() {
    const qsizetype last = FStore.SegmentCount() - 1;
    FCaretLine = std::clamp<qsizetype>(FCaretLine, 0, last);
    FCaretCol = std::clamp<qsizetype>(FCaretCol, 0, FStore.LineLength(FCaretLine));
    FAnchorLine = std::clamp<qsizetype>(FAnchorLine, 0, last);
    FAnchorCol = std::clamp<qsizetype>(FAnchorCol, 0, FStore.LineLength(FAnchorLine));
}

void TKvLogView::SelectRange(qsizetype line, qsizetype col, qsizetype length) {
    SetCaret(line, col);
    // The range ends with its line at the latest: column 10 with length 50 in a line of 30
    // characters selects 10 to 30.
    FCaretCol = std::clamp<qsizetype>(col + length, FAnchorCol, FStore.LineLength(FCaretLine));
    // Vertically: a line out of view comes to the middle; horizontally the
    // start of the range and as much of it as fits.
    UpdateScrollBars();
    const int visible = std::max(1, viewport()->height() / FLineHeight);
    auto* vb = verticalScrollBar();
    const qsizetype row = RowOfLine(FCaretLine);
    // With 40 rows visible, a match in row 500 puts row 480 on top. A row already in the window
    // causes no vertical scrolling.
    if (row < vb->value() || row >= vb->value() + visible)
        vb->setValue(int(std::clamp<qsizetype>(row - visible / 2, 0, INT_MAX)));
    // A long line is measured by its length alone: no copy of it is made.
    const qsizetype len = FStore.LineLength(FCaretLine);
    const QString s = len > kMeasureLimit ? QString() : FStore.Line(FCaretLine);
    auto xOf = [&](qsizetype c) {
        return len > kMeasureLimit ? int(std::min<qsizetype>(c * FCharWidth, INT_MAX / 2))
                                   : XOfCol(s, c);
    };
    const int xa = xOf(FAnchorCol), xb = xOf(FCaretCol);
    auto* hb = horizontalScrollBar();
    const int w = viewport()->width();
    // A range starting left of the window, or too wide for it, is shown from its start with one
    // character to spare. For a range from 900 to 980 pixels, a window of 800 and characters of
    // 10, the second branch scrolls to 980 - 800 + 20 = 200.
    if (xa < hb->value() || xb - xa > w - 2 * FCharWidth)
        hb->setValue(std::max(0, xa - FCharWidth));
    else if (xb > hb->value() + w - FCharWidth)
        hb->setValue(xb - w + 2 * FCharWidth);
    viewport()->update();
    NotifyAccessibility();
}

void TKvLogView::SetFollowEnd(bool on) {
    // Asking for the present state must change nothing: going on would move the caret to the end
    // and drop a selection made since.
    if (on == FFollowEnd)
        return;
    FFollowEnd = on;
    if (on) {
        CaretToEnd();
        ScrollToLastLine();
    } else {
        // A scroll to the end still pending would take the view away.
        FWantEnd = false;
    }
}

void TKvLogView::SetMarkColor(const QColor& c) {
    FMarkColor = c;
    viewport()->update();
}

qsizetype TKvLogView::CaretOffset() const {
    return FStore.OffsetOf(FCaretLine, FCaretCol);
}

// Gives the plain text between the two ends, lines hidden by a filter included; Copy leaves those
// out and may add colour codes.
QString TKvLogView::SelectedText() const {
    qsizetype a, b;
    SelectionOffsets(a, b);
    return FStore.Mid(a, b);
}

void TKvLogView::SelectAll() {
    FAnchorLine = 0;
    FAnchorCol = 0;
    FCaretLine = FStore.SegmentCount() - 1;
    FCaretCol = FStore.LineLength(FCaretLine);
    viewport()->update();
}

void TKvLogView::Copy() const {
    if (!HasSelection())
        return;
    qsizetype a, b;
    SelectionOffsets(a, b);
    const auto mid = [this](qsizetype from, qsizetype to) {
        return FKeepCodes ? KvMidWithCodes(FStore, from, to) : FStore.Mid(from, to);
    };
    if (!FFilter.Active()) {
        QApplication::clipboard()->setText(mid(a, b));
        return;
    }
    // A filtered view copies the lines it shows.
    qsizetype la, ca, lb, cb;
    FStore.PositionOf(a, la, ca);
    FStore.PositionOf(b, lb, cb);
    QString out;
    // Walks the rows from the first selected line, or the first one shown after it, to the last
    // shown line not behind lb.
    for (qsizetype r = FFilter.RowOf(la); r < FFilter.Rows() && FFilter.LineOf(r) <= lb; ++r) {
        const qsizetype line = FFilter.LineOf(r);
        // Only the lines in which the selection starts and ends are cut. When the first one is
        // hidden, the first row copied is another line and starts at column 0.
        const qsizetype start = FStore.OffsetOf(line, line == la ? ca : 0);
        const qsizetype end = FStore.OffsetOf(line, line == lb ? cb : FStore.LineLength(line));
        // The break goes before each row except the first, so the copied text does not gain one at
        // its end.
        if (r > FFilter.RowOf(la))
            out += u"\r\n";
        out += mid(start, end);
    }
    QApplication::clipboard()->setText(out);
}

bool TKvLogView::Uniform(QStringView s) const {
    // In a fixed-pitch font every character before the wide scripts has the
    // same advance, which spares shaping the line.
    if (!FFixedPitch)
        return false;
    for (QChar c : s)
        if (c.unicode() >= 0x1100)
            return false;
    return true;
}

int TKvLogView::LineWidth(const QString& s) const {
    // The limit of INT_MAX / 2 leaves room for callers to add margins and scroll offsets without
    // overflowing an int.
    if (s.size() > kMeasureLimit || Uniform(s))
        return int(std::min<qsizetype>(s.size() * FCharWidth, INT_MAX / 2));
    return fontMetrics().horizontalAdvance(s);
}

int TKvLogView::XOfCol(const QString& s, qsizetype col) const {
    col = std::clamp<qsizetype>(col, 0, s.size());
    // Only the part left of the column has to be uniform, so a wide character further right does
    // not force the text to be shaped.
    if (s.size() > kMeasureLimit || Uniform(QStringView(s).left(col)))
        return int(std::min<qsizetype>(col * FCharWidth, INT_MAX / 2));
    return fontMetrics().horizontalAdvance(s.left(col));
}

qsizetype TKvLogView::ColAtX(const QString& s, int x) const {
    if (x <= 0)
        return 0;
    // Half a character is added so that the nearer edge wins: with characters of 10 pixels, x = 14
    // gives column 1 and x = 15 gives column 2.
    if (s.size() > kMeasureLimit || Uniform(s))
        return std::min<qsizetype>((x + FCharWidth / 2) / FCharWidth, s.size());
    qsizetype lo = 0, hi = s.size();
    // Binary search for the last column whose preceding character has its middle at or left of x.
    // Column 0 needs no test, so `lo` is a valid answer throughout.
    while (lo < hi) {
        // Rounded up, because with hi = lo + 1 a middle rounded down would be `lo` itself and the
        // loop would not end.
        qsizetype mid = (lo + hi + 1) / 2;
        // The left side is the middle of the character before `mid`: with edges at 40 and 50 it is
        // 45, so x = 45 already counts as behind that character.
        if (XOfCol(s, mid) - (XOfCol(s, mid) - XOfCol(s, mid - 1)) / 2 <= x)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

void TKvLogView::PosAt(const QPoint& p, qsizetype& line, qsizetype& col) const {
    // A point above the window counts as its first row. One below it gives a row past the window,
    // which lets a drag scroll the view further down.
    const qsizetype row = verticalScrollBar()->value() + std::max(0, p.y()) / FLineHeight;
    line = LineOfRow(std::clamp<qsizetype>(row, 0, std::max<qsizetype>(RowCount() - 1, 0)));
    line = std::clamp<qsizetype>(line, 0, FStore.SegmentCount() - 1);
    QString s = FStore.Line(line);
    // The 2 is the left margin with which paintEvent draws the text.
    col = ColAtX(s, p.x() + horizontalScrollBar()->value() - 2);
}

void TKvLogView::UpdateScrollBars() {
    // A range that shrinks moves the value: that is not the user scrolling.
    const bool reshaping = FReshaping;
    FReshaping = true;
    int visible = std::max(1, viewport()->height() / FLineHeight);
    qsizetype segs = RowCount();
    auto* vb = verticalScrollBar();
    vb->setPageStep(visible);
    // The highest value puts the last row at the bottom: 1000 rows with 40 visible give 0 to 960.
    // When all rows fit, the range is 0 to 0.
    vb->setRange(0, int(std::clamp<qsizetype>(segs - visible, 0, INT_MAX)));
    // The longest line times the width of 'M' is an estimate. Wide scripts can exceed it, so the
    // widest line that painting has measured counts as well.
    qsizetype estimate = FStore.MaxLineLength() * FCharWidth;
    int widest =
        int(std::min<qsizetype>(std::max<qsizetype>(estimate, FMeasuredMaxWidth), INT_MAX / 2));
    auto* hb = horizontalScrollBar();
    hb->setPageStep(std::max(1, viewport()->width()));
    hb->setRange(0, std::max(0, widest + FCharWidth - viewport()->width()));
    // Put back to its former value and not to false, because FilterWork and SetLineFilter keep the
    // flag set across this call.
    FReshaping = reshaping;
}

// Scrolls just far enough for the caret's row to appear at the nearer edge, whereas SelectRange
// brings a far row to the middle. The bars must have their current range by then.
void TKvLogView::EnsureCaretVisible() {
    int visible = std::max(1, viewport()->height() / FLineHeight);
    auto* vb = verticalScrollBar();
    const qsizetype row = RowOfLine(FCaretLine);
    if (row < vb->value())
        vb->setValue(int(row));
    else if (row >= vb->value() + visible)
        vb->setValue(int(std::min<qsizetype>(row - visible + 1, INT_MAX)));
    QString s = FStore.Line(FCaretLine);
    int x = XOfCol(s, FCaretCol);
    auto* hb = horizontalScrollBar();
    int w = viewport()->width();
    // Going left shows a quarter of the window's width before the caret, so that further steps to
    // the left do not each scroll the view.
    if (x < hb->value())
        hb->setValue(std::max(0, x - w / 4));
    else if (x > hb->value() + w - FCharWidth)
        hb->setValue(x - w + 2 * FCharWidth);
}

void TKvLogView::scrollContentsBy(int, int) {
    // Repainting the visible lines costs less than moving the pixels.
    viewport()->update();
}

void TKvLogView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    UpdateScrollBars();
}

// Builds each row from the bottom up: the device's backgrounds, highlight backgrounds, find marks,
// the selection and then the text. Each fill covers what lies beneath it, so the order of the
// blocks decides which one is seen. Parts of the text that take another colour are drawn a second
// time over the first.
void TKvLogView::paintEvent(QPaintEvent*) {
    // A paint can come between a change to the store and its refresh, so the filter is told of the
    // change before its rows are drawn.
    SyncFilter();
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), FBackColor);
    p.setFont(font());
    const qsizetype top = verticalScrollBar()->value(); // a row
    const int hx = horizontalScrollBar()->value();
    // The division drops a row cut off by the bottom edge, so more rows are drawn than fit whole.
    const int rows = viewport()->height() / FLineHeight + 2;
    const int ascent = fontMetrics().ascent();
    qsizetype selFrom = 0, selTo = 0;
    bool sel = HasSelection();
    if (sel)
        SelectionOffsets(selFrom, selTo);
    const QColor selBack = palette().color(QPalette::Highlight);
    const QColor selText = palette().color(QPalette::HighlightedText);
    const bool darkBack = FBackColor.lightness() < 128;
    const qsizetype segs = FStore.SegmentCount(), shownRows = RowCount();
    for (int r = 0; r < rows && top + r < shownRows; ++r) {
        const qsizetype line = LineOfRow(top + r);
        if (line >= segs)
            break;
        const qsizetype length = FStore.LineLength(line);
        const bool isLong = length > kMeasureLimit;
        const int y = r * FLineHeight;
        // Only the visible slice of a very long line is read and drawn.
        QString s, shown;
        qsizetype from = 0, to = length;
        int width;
        if (isLong) {
            // A few columns are read beyond both edges for characters partly in view. With hx =
            // 10000, characters of 10 pixels and a window of 800, the slice is 996 to 1084.
            from = std::clamp<qsizetype>(hx / FCharWidth - 4, 0, length);
            to = std::min(length, from + viewport()->width() / FCharWidth + 8);
            const qsizetype at = FStore.OffsetOf(line, 0);
            shown = FStore.Mid(at + from, at + to);
            width = int(std::min<qsizetype>(length * FCharWidth, INT_MAX / 2));
        } else {
            s = FStore.Line(line);
            shown = s;
            width = LineWidth(s);
            if (width > FMeasuredMaxWidth) {
                FMeasuredMaxWidth = width;
                // Queued because a new range can move the bar and ask for a repaint, which should
                // not happen in the middle of this one.
                QMetaObject::invokeMethod(
                    this, [this] { UpdateScrollBars(); }, Qt::QueuedConnection);
            }
        }
        // Takes columns of the whole line, even where `shown` holds just a slice of it; what lies
        // outside the line goes to its nearest end.
        const auto xOf = [&](qsizetype col) {
            return isLong ? int(std::min<qsizetype>(
                                std::clamp<qsizetype>(col, 0, length) * FCharWidth, INT_MAX / 2))
                          : XOfCol(s, col);
        };
        const int x0 = 2 - hx + int(from * FCharWidth);
        // The device's colours lie under the highlight rules' and under the
        // find marks and the selection.
        FStyles.clear();
        FStore.LineStyles(line, FStyles, from, to);
        // A style holds until the next span starts, and the last one to the end of the columns
        // read.
        const auto styleEnd = [&](size_t k) {
            return k + 1 < FStyles.size() ? FStyles[k + 1].Start : to;
        };
        // The colours a style draws in, the theme's where it names none.
        // A basic colour takes the palette of what lies under it: the log's
        // background, or the one the device asked for.
        const auto colours = [&](const TKvTextStyle& st, QColor& fg, QColor& bg) {
            // An invalid colour stands for no background of its own, so the fill is left out and
            // the log's background stays visible.
            bg = st.Bg == TKvTextStyle::kDefaultColour
                     ? QColor()
                     : QColor::fromRgb(QRgb(KvStyleRgb(st.Bg, darkBack)));
            const bool darkUnder = bg.isValid() ? bg.lightness() < 128 : darkBack;
            fg = st.Fg == TKvTextStyle::kDefaultColour
                     ? FTextColor
                     : QColor::fromRgb(QRgb(KvStyleRgb(st.Fg, darkUnder)));
            // Swapped after the defaults have been filled in, so a style without colours of its
            // own becomes the log's background colour on its text colour.
            if (st.Flags & TKvTextStyle::Inverse) {
                const QColor back = bg.isValid() ? bg : FBackColor;
                bg = fg;
                fg = back;
            }
            // Comes after the swap, so that the text is mixed with the background really under it:
            // a channel of 200 over 40 becomes 120.
            if (st.Flags & TKvTextStyle::Dim) {
                const QColor under = bg.isValid() ? bg : FBackColor;
                fg = QColor((fg.red() + under.red()) / 2, (fg.green() + under.green()) / 2,
                            (fg.blue() + under.blue()) / 2);
            }
        };
        for (size_t k = 0; k < FStyles.size(); ++k) {
            QColor fg, bg;
            colours(FStyles[k].Style, fg, bg);
            if (!bg.isValid())
                continue;
            const int xa = 2 - hx + xOf(FStyles[k].Start), xb = 2 - hx + xOf(styleEnd(k));
            p.fillRect(QRect(xa, y, xb - xa, FLineHeight), bg);
        }
        // The text in its styles; `pen`, when valid, in that colour instead.
        const auto drawStyled = [&](const QColor& pen) {
            // A line without styles is drawn in one go; otherwise each span is a piece of its own,
            // placed by its column.
            if (FStyles.empty()) {
                p.setPen(pen.isValid() ? pen : FTextColor);
                p.drawText(x0, y + ascent, shown);
                return;
            }
            const auto piece = [&](qsizetype a, qsizetype b, const TKvTextStyle& st) {
                if (b <= a)
                    return;
                QColor fg, bg;
                colours(st, fg, bg);
                const uint8_t f = st.Flags;
                if (f & (TKvTextStyle::Bold | TKvTextStyle::Italic | TKvTextStyle::Underline)) {
                    QFont styled = font();
                    styled.setBold(f & TKvTextStyle::Bold);
                    styled.setItalic(f & TKvTextStyle::Italic);
                    styled.setUnderline(f & TKvTextStyle::Underline);
                    p.setFont(styled);
                } else {
                    p.setFont(font());
                }
                p.setPen(pen.isValid() ? pen : fg);
                p.drawText(2 - hx + xOf(a), y + ascent, shown.mid(a - from, b - a));
            };
            // Characters before the first span are in the default style and belong to no span, so
            // they need a piece of their own.
            piece(from, FStyles.front().Start, TKvTextStyle());
            for (size_t k = 0; k < FStyles.size(); ++k)
                piece(FStyles[k].Start, styleEnd(k), FStyles[k].Style);
            // The last piece may have left a bold or italic font in the painter, and a row without
            // styles draws with the font it finds there.
            p.setFont(font());
        };
        // Highlight backgrounds lie under the find marks and the selection;
        // a span over the whole line fills the row.
        FColours.clear();
        if (LineColours)
            LineColours(shown, FColours);
        // For a long line the rules were given just the slice, so their columns count from its
        // start. This moves them back to columns of the line.
        const qsizetype spanBase = isLong ? from : 0;
        for (const TKvHighlightSpan& c : FColours) {
            if (c.Background < 0)
                continue;
            const bool whole = c.Col == 0 && c.Len == shown.size();
            const int xa = whole ? 0 : 2 - hx + xOf(spanBase + c.Col);
            const int xb = whole ? viewport()->width() : 2 - hx + xOf(spanBase + c.Col + c.Len);
            p.fillRect(QRect(xa, y, xb - xa, FLineHeight), QColor::fromRgb(QRgb(c.Background)));
        }
        if (MarkRanges) {
            FMarks.clear();
            if (isLong) {
                // Text on both sides of the slice is handed over as well, so that a match reaching
                // into the window from outside can be marked. The callback gets `a` to turn its
                // findings into columns of the line.
                const qsizetype a = std::max<qsizetype>(0, from - kMarkContext);
                const qsizetype b = std::min(length, to + kMarkContext);
                const qsizetype at = FStore.OffsetOf(line, 0);
                MarkRanges(line, FStore.Mid(at + a, at + b), a, length, FMarks);
            } else {
                MarkRanges(line, s, 0, length, FMarks);
            }
            for (const auto& [col, len] : FMarks) {
                const int xa = 2 - hx + xOf(col), xb = 2 - hx + xOf(col + len);
                // Two pixels at least, so that an empty or very narrow range can still be seen.
                p.fillRect(QRect(xa, y, std::max(xb - xa, 2), FLineHeight), FMarkColor);
            }
        }
        if (sel) {
            qsizetype lineStart = FStore.OffsetOf(line, 0);
            qsizetype a = std::max(selFrom, lineStart) - lineStart;
            // The 2 stands for the CR LF behind the line. A selection that reaches into it is
            // drawn one character past the text, which also makes a selected empty line visible.
            qsizetype b = std::min(selTo, lineStart + length + 2) - lineStart;
            if (a < b) {
                int xa = 2 - hx + xOf(a);
                int xb = 2 - hx + (b > length ? width + FCharWidth : xOf(b));
                p.fillRect(QRect(xa, y, xb - xa, FLineHeight), selBack);
            }
        }
        p.setPen(sel ? selText : FTextColor);
        if (!sel && FColours.empty()) {
            drawStyled(QColor());
        } else {
            // Draw the selected part in the highlight colour, the rest plainly.
            qsizetype lineStart = FStore.OffsetOf(line, 0);
            // For a line outside the selection both ends clamp to the same column, so a == b and
            // nothing is drawn in the selection's colour. The same holds with no selection, where
            // both offsets are 0.
            qsizetype a = std::clamp<qsizetype>(selFrom - lineStart, 0, length);
            qsizetype b = std::clamp<qsizetype>(selTo - lineStart, 0, length);
            drawStyled(QColor());
            // Coloured spans drawn again over the plain text, each clipped to itself.
            for (const TKvHighlightSpan& c : FColours) {
                if (c.Text < 0)
                    continue;
                p.save();
                const int xa = 2 - hx + xOf(spanBase + c.Col);
                const int xb = 2 - hx + xOf(spanBase + c.Col + c.Len);
                // The row is drawn again in full under a clip, and not just the characters of the
                // span, so that they keep the places and shapes they have in the first drawing.
                p.setClipRect(QRect(xa, y, xb - xa, FLineHeight));
                drawStyled(QColor::fromRgb(QRgb(c.Text)));
                p.restore();
            }
            if (a < b) {
                p.save();
                int xa = 2 - hx + xOf(a), xb = 2 - hx + xOf(b);
                p.setClipRect(QRect(xa, y, xb - xa, FLineHeight));
                drawStyled(selText);
                p.restore();
            }
        }
    }
    // When a filter hides the caret's line, its row belongs to another line. The comparison with
    // FCaretLine keeps the caret from being drawn there.
    const qsizetype caretRow = RowOfLine(FCaretLine);
    if (hasFocus() && caretRow >= top && caretRow < top + rows &&
        LineOfRow(caretRow) == FCaretLine) {
        QString s = FStore.Line(FCaretLine);
        int x = 2 - hx + XOfCol(s, FCaretCol);
        int y = int(caretRow - top) * FLineHeight;
        p.fillRect(QRect(x, y, 2, FLineHeight), FTextColor);
    }
}

// Looks from the line next to the caret for the first shown line that `marks` accepts, and selects
// it. It stops at the log's edge without wrapping, and then leaves the caret where it was. A new
// call raises FSeekId, which makes slices still waiting for an older seek return.
void TKvLogView::SeekLine(bool forward, std::function<bool(QStringView line)> marks) {
    const quint64 id = ++FSeekId;
    // One slice a turn of the event loop: a million lines never stall the window.
    auto step = std::make_shared<std::function<void(qsizetype)>>();
    // The function holds itself only weakly, as a strong pointer would form a cycle and keep it
    // alive for good. Each queued slice takes a strong one, so the function lives just as long as
    // a slice is waiting or running.
    std::weak_ptr<std::function<void(qsizetype)>> self = step;
    *step = [this, id, forward, marks = std::move(marks), self](qsizetype next) {
        if (id != FSeekId)
            return; // a newer seek took over
        QElapsedTimer t;
        t.start();
        const qsizetype count = FStore.SegmentCount();
        // Lines may have gone between two slices, so the start is held to the present count. From
        // there the loop ends without a match.
        for (qsizetype line = std::min(next, count); line >= 0 && line < count;
             line += forward ? 1 : -1) {
            if ((!FFilter.Active() || FFilter.Shows(line)) && marks(FStore.Line(line))) {
                SelectRange(line, 0, FStore.LineLength(line));
                viewport()->update();
                return;
            }
            // Checked after the line has been tried, so each slice gets at least one line further,
            // however long that line took.
            if (t.elapsed() >= kSeekSliceMs) {
                const qsizetype after = line + (forward ? 1 : -1);
                QTimer::singleShot(0, this, [again = self.lock(), after] { (*again)(after); });
                return;
            }
        }
    };
    (*step)(FCaretLine + (forward ? 1 : -1));
}

// Builds the caret's line anew with t in it and puts it back into the store, where line breaks in
// t add segments.
void TKvLogView::InsertAtCaret(QStringView t) {
    QString line = FStore.Line(FCaretLine);
    qsizetype col = std::clamp<qsizetype>(FCaretCol, 0, line.size());
    QString joined = line.left(col);
    joined += t;
    qsizetype before = FStore.SegmentCount();
    qsizetype tailLength = line.size() - col;
    joined += QStringView(line).mid(col);
    FStore.PutLine(FCaretLine, joined);
    qsizetype caretLine = FCaretLine + FStore.SegmentCount() - before;
    // The caret belongs just before the old rest of the line, which is found by counting from the
    // end: with a rest of 3 characters in a last segment of 8, it goes to column 5.
    SetCaret(caretLine, FStore.LineLength(caretLine) - tailLength);
    Changed(true);
}

// Removes the selection if there is one, else the character before the caret; at column 0 it joins
// the line to the one before. At the very start of the log nothing is removed.
void TKvLogView::Backspace() {
    if (HasSelection()) {
        qsizetype a, b;
        SelectionOffsets(a, b);
        qsizetype la, ca, lb, cb;
        FStore.PositionOf(a, la, ca);
        FStore.PositionOf(b, lb, cb);
        QString head = FStore.Line(la).left(ca);
        QString tail = FStore.Line(lb).mid(cb);
        // From the last line upwards, so that the numbers of the lines still to be deleted do not
        // shift. Line la stays and takes the joined head and tail.
        for (qsizetype k = lb; k > la; --k)
            FStore.DeleteLine(k);
        FStore.PutLine(la, head + tail);
        SetCaret(la, ca);
        Changed(true);
        return;
    }
    if (FCaretCol > 0) {
        QString line = FStore.Line(FCaretLine);
        FStore.PutLine(FCaretLine, line.left(FCaretCol - 1) + line.mid(FCaretCol));
        SetCaret(FCaretLine, FCaretCol - 1);
    } else if (FCaretLine > 0) {
        // Both texts are read before the deletion renumbers the lines. The caret ends at the seam:
        // "ab" and "cd" become "abcd" with the caret at column 2.
        QString prev = FStore.Line(FCaretLine - 1);
        QString cur = FStore.Line(FCaretLine);
        FStore.DeleteLine(FCaretLine);
        FStore.PutLine(FCaretLine - 1, prev + cur);
        SetCaret(FCaretLine - 1, prev.size());
    }
    Changed(true);
}

// Offers the key to OnKeyDown first, then tries the jump to a marked line, caret movement and
// Delete. What remains is treated as a typed character, which goes to OnKeyPress before the view
// edits with it. Moving and copying work in a read-only view too; each editing branch checks
// FReadOnly itself.
void TKvLogView::keyPressEvent(QKeyEvent* e) {
    int key = e->key();
    if (OnKeyDown) {
        OnKeyDown(key, e->modifiers());
        // A key of 0 after the call ends the handling here, and nothing below sees the event.
        if (key == 0) {
            e->accept();
            return;
        }
    }
    // Alt+Down / Alt+Up: the next / previous line a highlight rule marks.
    if (MarkedLine && (e->modifiers() & Qt::AltModifier) &&
        (key == Qt::Key_Down || key == Qt::Key_Up)) {
        SeekLine(key == Qt::Key_Down, MarkedLine);
        e->accept();
        return;
    }
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    qsizetype line = FCaretLine, col = FCaretCol;
    bool moved = true;
    int page = std::max(1, viewport()->height() / FLineHeight);
    // Up and down go by rows: the lines shown. A line the filter hides lies
    // between the row before it and the row after it.
    const qsizetype rows = RowCount(), row = RowOfLine(line);
    const qsizetype lastRow = std::max<qsizetype>(rows - 1, 0);
    const qsizetype prev = row - 1, next = row < rows && LineOfRow(row) == line ? row + 1 : row;
    const auto toRow = [&](qsizetype r) { line = LineOfRow(std::clamp<qsizetype>(r, 0, lastRow)); };
    switch (key) {
    case Qt::Key_Left:
        if (col > 0)
            --col;
        else if (prev >= 0)
            toRow(prev), col = FStore.LineLength(line);
        break;
    case Qt::Key_Right:
        if (col < FStore.LineLength(line))
            ++col;
        else if (next < rows)
            toRow(next), col = 0;
        break;
    case Qt::Key_Up:
        if (prev >= 0)
            toRow(prev);
        break;
    case Qt::Key_Down:
        if (next < rows)
            toRow(next);
        break;
    case Qt::Key_PageUp:
        // From a shown line this is a full page: with 40 rows in the window, row 100 leads to 99 -
        // 40 + 1 = 60, and PageDown to 101 + 40 - 1 = 140. toRow holds the result inside the rows.
        if (prev >= 0)
            toRow(prev - page + 1);
        break;
    case Qt::Key_PageDown:
        if (next < rows)
            toRow(next + page - 1);
        break;
    case Qt::Key_Home:
        if (ctrl)
            toRow(0);
        col = 0;
        break;
    case Qt::Key_End:
        if (ctrl)
            toRow(lastRow);
        col = FStore.LineLength(line);
        break;
    default:
        moved = false;
    }
    if (moved) {
        qsizetype al = FAnchorLine, ac = FAnchorCol;
        // Also cuts the column to the length of the new line after a move up or down. It ends the
        // selection, so with Shift the old anchor is put back below.
        SetCaret(line, col);
        if (shift) {
            FAnchorLine = al;
            FAnchorCol = ac;
        }
        EnsureCaretVisible();
        e->accept();
        return;
    }
    // Without a selection, the caret first steps over the next character, or over the line break
    // to the next line's start, and Backspace then removes what it passed. At the end of the log
    // there is nothing to remove.
    if (key == Qt::Key_Delete && !FReadOnly) {
        if (!HasSelection()) {
            qsizetype l = FCaretLine, c = FCaretCol;
            if (c < FStore.LineLength(l))
                SetCaret(l, c + 1);
            else if (l + 1 < FStore.SegmentCount())
                SetCaret(l + 1, 0);
            else
                return;
        }
        Backspace();
        return;
    }
    QString text = e->text();
    // Ctrl with a letter types its control character, whatever the platform
    // put into the event's text.
    if (ctrl && !(e->modifiers() & Qt::AltModifier) && key >= Qt::Key_A && key <= Qt::Key_Z)
        text = QChar(char16_t(key - Qt::Key_A + 1));
    if (text.isEmpty()) {
        // Keys that type nothing, such as function keys, are left to the base class.
        QAbstractScrollArea::keyPressEvent(e);
        return;
    }
    QChar ch = text.at(0);
    if (OnKeyPress) {
        OnKeyPress(ch);
        if (ch.isNull()) {
            e->accept();
            return;
        }
    }
    // Ctrl with a letter arrives as the letter's place in the alphabet: Ctrl+A is 1, Ctrl+C is 3,
    // Ctrl+V is 0x16 and Ctrl+X is 0x18. Backspace types 0x08 and Enter 0x0D.
    switch (ch.unicode()) {
    case 0x03:
        Copy();
        break;
    case 0x01:
        SelectAll();
        break;
    case 0x16:
        // The store's line break is CR LF, while the clipboard may hold LF alone. Replacing each
        // LF turns an existing CR LF into CR CR LF, which the second replacement puts right.
        if (!FReadOnly)
            InsertAtCaret(QApplication::clipboard()
                              ->text()
                              .replace(QLatin1String("\n"), QLatin1String("\r\n"))
                              .replace(QLatin1String("\r\r\n"), QLatin1String("\r\n")));
        break;
    case 0x18:
        if (!FReadOnly && HasSelection()) {
            Copy();
            Backspace();
        }
        break;
    case 0x08:
        if (!FReadOnly)
            Backspace();
        break;
    case 0x0D:
        if (!FReadOnly)
            InsertAtCaret(u"\r\n");
        break;
    default:
        // Of the characters without a case above, those from 0x20 on and Tab are inserted; other
        // control characters change nothing.
        if (!FReadOnly && (ch.unicode() >= 0x20 || ch.unicode() == 0x09)) {
            if (HasSelection())
                Backspace();
            InsertAtCaret(QString(ch));
        }
    }
    e->accept();
}

void TKvLogView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return;
    setFocus(Qt::MouseFocusReason);
    qsizetype l, c;
    PosAt(e->position().toPoint(), l, c);
    // SetCaret moves the anchor along, so it is kept here for a click with Shift, which extends
    // the selection from where it began.
    qsizetype al = FAnchorLine, ac = FAnchorCol;
    SetCaret(l, c);
    if (e->modifiers() & Qt::ShiftModifier) {
        FAnchorLine = al;
        FAnchorCol = ac;
    }
    FSelecting = true;
}

// Moves just the caret, so the selection grows from the anchor set when the button went down.
// PosAt gives a position inside the store, which needs no clamping.
void TKvLogView::mouseMoveEvent(QMouseEvent* e) {
    if (!FSelecting)
        return;
    qsizetype l, c;
    PosAt(e->position().toPoint(), l, c);
    FCaretLine = l;
    FCaretCol = c;
    // A drag above or below the window can lead to a row outside it, and this call then scrolls
    // the view after the mouse.
    EnsureCaretVisible();
    viewport()->update();
}

void TKvLogView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton)
        FSelecting = false;
}

// Selects the run of characters without spaces around the click: in "ab cd", a click at column 4
// selects 3 to 5. Between two spaces neither loop moves, and the selection is empty.
void TKvLogView::mouseDoubleClickEvent(QMouseEvent* e) {
    qsizetype l, c;
    PosAt(e->position().toPoint(), l, c);
    QString s = FStore.Line(l);
    qsizetype a = c, b = c;
    while (a > 0 && !s.at(a - 1).isSpace())
        --a;
    while (b < s.size() && !s.at(b).isSpace())
        ++b;
    FAnchorLine = l;
    FAnchorCol = a;
    FCaretLine = l;
    FCaretCol = b;
    viewport()->update();
}

void TKvLogView::contextMenuEvent(QContextMenuEvent* e) {
    if (OnContextMenu) {
        OnContextMenu(e->globalPos());
        return;
    }
    QMenu menu(this);
    QAction* copy = menu.addAction(tr("Copy"));
    copy->setEnabled(HasSelection());
    QAction* all = menu.addAction(tr("Select All"));
    // Waits until the menu closes. A menu closed without a choice gives null, which matches
    // neither action.
    QAction* chosen = menu.exec(e->globalPos());
    if (chosen == copy)
        Copy();
    else if (chosen == all)
        SelectAll();
}

// The caret is drawn only while the view has the focus, so gaining or losing it needs a repaint.
void TKvLogView::focusInEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusInEvent(e);
    viewport()->update();
}

void TKvLogView::focusOutEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
}

bool TKvLogView::event(QEvent* e) {
    // Tab belongs to the view (the terminal sends it), not to focus changes.
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            keyPressEvent(k);
            return true;
        }
    }
    return QAbstractScrollArea::event(e);
}
