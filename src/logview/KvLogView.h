// The log view: a read-only or writable text view over a TKvLineStore that
// paints only the visible lines, never wraps, and scrolls both ways.
#pragma once

#include "logmodel/KvHighlightRules.h"
#include "logmodel/KvLineFilter.h"
#include "logmodel/KvLineStore.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QElapsedTimer>
#include <QFont>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QTimer;

class TKvLogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TKvLogView(QWidget* parent = nullptr);
    ~TKvLogView() override;

    // Line model.
    qsizetype Count() const { return FStore.Count(); }
    QString Line(qsizetype i) const { return FStore.Line(i); }
    // `styles`: the colours of t (see TKvLineStore).
    void PutLine(qsizetype i, QStringView t, TKvLineStore::TStyles styles = {});
    void AppendToLine(qsizetype i, QStringView t, TKvLineStore::TStyles styles = {});
    void Add(QStringView t, TKvLineStore::TStyles styles = {});
    // Add of the block's lines joined by CR LF.
    void Add(std::unique_ptr<TKvLineBlock> block);
    void DeleteLine(qsizetype i);
    // Removes the first n lines; what is shown and selected stays in place.
    void DropFront(qsizetype n);
    // When what is added next was read (-1: as it is added); see TKvLineStore::SetClock.
    void SetClock(int64_t us) { FStore.SetClock(us); }
    QString Text() const { return FStore.Text(); }
    void SetText(QStringView t);
    void Clear();
    void Trim();
    void BeginUpdate();
    void EndUpdate();
    // Moves the caret behind the last character.
    void CaretToEnd();
    void ScrollToLastLine();
    // Applies pending scrolling and scroll-bar changes now.
    void FlushPending();
    const TKvLineStore& Store() const { return FStore; }

    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool on);
    void SetTextColor(const QColor& c);
    QColor TextColor() const { return FTextColor; }
    void SetBackgroundColor(const QColor& c);
    QColor BackgroundColor() const { return FBackColor; }
    void SetLogFont(const QFont& f);

    // Caret and selection as (line, column).
    qsizetype CaretLine() const { return FCaretLine; }
    qsizetype CaretCol() const { return FCaretCol; }
    void SetCaret(qsizetype line, qsizetype col);
    bool HasSelection() const;
    QString SelectedText() const;
    void SelectAll();
    // The selection to the clipboard; with KeepCodes, with its colour codes.
    void Copy() const;
    // What is copied and saved of the text keeps the codes of its colours.
    bool KeepCodes() const { return FKeepCodes; }
    void SetKeepCodes(bool on) { FKeepCodes = on; }
    // Caret and selection as offsets into the whole text, for assistive tools.
    qsizetype CaretOffset() const;
    void SelectionOffsets(qsizetype& from, qsizetype& to) const;
    void SetSelectionOffsets(qsizetype from, qsizetype to);
    // Selects `length` characters of `line` from `col` and scrolls them into view.
    void SelectRange(qsizetype line, qsizetype col, qsizetype length);

    // Following the end (the default): text added at the end moves the caret
    // behind it and scrolls there. Off, the view and its selection stay put.
    bool FollowEnd() const { return FFollowEnd; }
    void SetFollowEnd(bool on);

    // Ranges (column, length) of a visible line to mark, asked at each paint.
    using TMarkRanges = std::vector<std::pair<qsizetype, qsizetype>>;
    // Marks in `text`, columns [textCol, textCol + text.size()) of a line of
    // `lineLength` characters: the whole line, or for a long one the part
    // shown with kMarkContext characters either side.
    std::function<void(qsizetype line, QStringView text, qsizetype textCol, qsizetype lineLength,
                       TMarkRanges& out)>
        MarkRanges;
    static constexpr qsizetype kMarkContext = 256;
    static constexpr int kSeekSliceMs = 8;
    void SetMarkColor(const QColor& c);
    // Colours of a visible line's text, asked at each paint: spans of `text`
    // (the line, or the part of a long one that is shown).
    std::function<void(QStringView text, std::vector<TKvHighlightSpan>& out)> LineColours;
    // The lines Alt+Down and Alt+Up go to.
    std::function<bool(QStringView line)> MarkedLine;
    // Selects the next (or previous) line from the caret's that `marks`
    // holds, looked for in slices so that the window goes on; returns at once.
    void SeekLine(bool forward, std::function<bool(QStringView line)> marks);
    // Replaces the view's own context menu.
    std::function<void(const QPoint& globalPos)> OnContextMenu;
    // For one observer of the text: see TKvLineStore::TakeLowestChange.
    qsizetype TakeLowestChange() { return FStore.TakeLowestChange(); }
    // For the port's log file: see TKvLineStore::TakeLowestLogChange.
    qsizetype TakeLowestLogChange() { return FStore.TakeLowestLogChange(); }

    // Keyboard hooks in the order a key arrives: key down may clear the key
    // (set it to 0) to swallow it; a typed character may be cleared likewise.
    std::function<void(int& key, Qt::KeyboardModifiers mods)> OnKeyDown;
    std::function<void(QChar& ch)> OnKeyPress;

    // The first visible line, for tests and the terminal.
    qsizetype TopLine() const;

    // A filtered view: only the lines that `query` matches (Only), or those
    // it does not (Hide); the store keeps every line. The lines are placed in
    // slices, so a long log never holds the window, and lines that arrive
    // are placed as they come. Off shows every line again, from the line the
    // user was reading.
    void SetLineFilter(TKvLineFilter::TMode mode, std::shared_ptr<const TKvFindQuery> query);
    const TKvLineFilter& LineFilter() const { return FFilter; }
    // Every line is placed, those changed since included: the count of
    // shown lines holds, for now.
    bool FilterSettled() const;
    // The filter placed more lines, or was set or ended: for its counter.
    std::function<void()> OnFilterChanged;
    // Rows are the lines shown: every line, or the filter's.
    qsizetype RowCount() const;
    qsizetype LineOfRow(qsizetype row) const;
    // The row of `line`, or of the first shown line after it.
    qsizetype RowOfLine(qsizetype line) const;
    // Longest piece of the filter's work in one go.
    int FilterSliceMs = 8;
    // The view moves its own scroll bar (the filter changed the rows): not
    // the user's scrolling.
    bool Reshaping() const { return FReshaping; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    bool event(QEvent* e) override;

private:
    TKvLineStore FStore;
    TKvLineFilter FFilter;
    QTimer* FFilterTimer = nullptr;
    bool FFilterSettled = true;
    bool FReshaping = false;
    // While the filter is placing lines: the line to keep at the top.
    qsizetype FFilterAnchor = -1;
    void FilterWork();
    // The filter learns what changed in the store.
    void SyncFilter();
    int FUpdateDepth = 0;
    bool FDirty = false;
    bool FWantCaretVisible = false;
    bool FReadOnly = true;
    bool FFollowEnd = true;
    bool FKeepCodes = false;
    QColor FMarkColor = QColor(255, 200, 0, 140);
    TMarkRanges FMarks;
    std::vector<TKvHighlightSpan> FColours;
    // The styles of the line being drawn: what its device's codes asked for.
    std::vector<TKvStyleSpan> FStyles;
    // The running seek, if any: a newer one replaces it.
    quint64 FSeekId = 0;
    QColor FTextColor;
    QColor FBackColor;
    qsizetype FCaretLine = 0, FCaretCol = 0;
    qsizetype FAnchorLine = 0, FAnchorCol = 0;
    bool FSelecting = false;
    int FLineHeight = 16;
    int FCharWidth = 8;
    int FMeasuredMaxWidth = 0;
    bool FFixedPitch = false;

    QElapsedTimer FLastRefresh;
    bool FPaintScheduled = false;
    bool FWantEnd = false;
    // Scroll bars, scrolling and painting follow the text at most about 60
    // times a second: a flood changes it far more often than a screen shows.
    void Schedule();
    void RunPending();
    void Changed(bool caretVisible);
    void Refresh();
    void UpdateScrollBars();
    // Caret and repaint after text was added at the end; `fresh`: the text
    // ended with CR LF (or was empty) before.
    void AddedAtEnd(bool fresh);
    void EnsureCaretVisible();
    void CaretBehind(qsizetype line);
    // Caret and anchor back within the text, the selection kept.
    void ClampSelection();
    bool Uniform(QStringView s) const;
    int LineWidth(const QString& s) const;
    int XOfCol(const QString& s, qsizetype col) const;
    qsizetype ColAtX(const QString& s, int x) const;
    void PosAt(const QPoint& p, qsizetype& line, qsizetype& col) const;
    void InsertAtCaret(QStringView t);
    void Backspace();
    void NotifyAccessibility();
};
