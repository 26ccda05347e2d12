/*
 * Paints rows of a timeline it does not own, with the vertical scroll bar's value serving as the
 * index of the top row, and lets the user select, search, copy and save them. Refresh must be
 * called when the timeline grows or shrinks, since it fits the scroll range to the row count. A
 * search and a save each keep their state in an object that exists while the work runs; a piece
 * works for a few milliseconds, then queues the next on the event loop. Short work can finish in
 * the first piece, so the callback may run before Find or SaveAs returns.
 */
#include "logview/KvMergedView.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace {
// A piece of work a turn of the window's event loop.
constexpr qint64 kSliceMs = 8;
} // namespace

// Keeps the pointer without taking ownership, so the timeline must outlive the view.
TKvMergedView::TKvMergedView(const TKvMergedTimeline* timeline, QWidget* parent)
    : QAbstractScrollArea(parent), FTimeline(timeline) {
    setFocusPolicy(Qt::StrongFocus);
    QFont f(QStringLiteral("Monospace"));
    f.setStyleHint(QFont::TypeWriter);
    setFont(f);
    FText = palette().color(QPalette::Text);
    FBack = palette().color(QPalette::Base);
    // The bar counts rows, not pixels, so a single step moves one line.
    verticalScrollBar()->setSingleStep(1);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

// A new font changes the line height and with it the number of rows that fit, so the scroll range
// is worked out again.
void TKvMergedView::SetLogFont(const QFont& f) {
    setFont(f);
    Refresh();
}

void TKvMergedView::SetColours(const QColor& text, const QColor& background) {
    FText = text;
    FBack = background;
    viewport()->update();
}

// Colours repeat after the eighth source: source 9 gets index 1. A negative source counts as 0.
QColor TKvMergedView::SourceColour(int source) {
    // Mid tones that read on a light and on a dark background.
    static const QColor colours[] = {QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28),
                                     QColor(0x2c, 0xa0, 0x2c), QColor(0x94, 0x67, 0xbd),
                                     QColor(0xff, 0x7f, 0x0e), QColor(0x17, 0xbe, 0xcf),
                                     QColor(0x8c, 0x56, 0x4b), QColor(0xe3, 0x77, 0xc2)};
    return colours[size_t(std::max(0, source)) % std::size(colours)];
}

int TKvMergedView::LineHeight() const {
    return std::max(1, QFontMetrics(font()).lineSpacing());
}

// Counts whole rows, at least one even in a tiny viewport: 100 pixels at 16 a line give 6.
qsizetype TKvMergedView::VisibleRows() const {
    return std::max(1, viewport()->height() / LineHeight());
}

qsizetype TKvMergedView::TopRow() const {
    return verticalScrollBar()->value();
}

void TKvMergedView::Refresh() {
    QScrollBar* bar = verticalScrollBar();
    const bool follow = FFollow;
    // With 100 rows and 30 visible the last top row is 70; when all rows fit it is 0.
    const qsizetype max = std::max<qsizetype>(0, FTimeline->Rows() - VisibleRows());
    {
        // Blocked signals keep scrollContentsBy from running halfway through, where a changed
        // range would be taken for the user's scrolling and alter FFollow.
        const QSignalBlocker block(bar);
        bar->setRange(0, int(std::min<qsizetype>(max, std::numeric_limits<int>::max())));
        bar->setPageStep(int(VisibleRows()));
        if (follow)
            bar->setValue(bar->maximum());
    }
    FFollow = follow;
    viewport()->update();
}

void TKvMergedView::scrollContentsBy(int, int) {
    // Reaching the bottom turns following on, and scrolling up from it turns it off.
    FFollow = verticalScrollBar()->value() >= verticalScrollBar()->maximum();
    viewport()->update();
}

void TKvMergedView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    Refresh();
}

void TKvMergedView::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), FBack);
    p.setFont(font());
    const QFontMetrics fm(font());
    const int h = LineHeight();
    const qsizetype top = TopRow();
    // One row more than fits whole, so that a partly visible line at the bottom is drawn too.
    const qsizetype rows = std::min(VisibleRows() + 1, FTimeline->Rows() - top);
    const int x0 = 4 - horizontalScrollBar()->value();
    for (qsizetype k = 0; k < rows; ++k) {
        const qsizetype r = top + k;
        const std::optional<TKvMergedTimeline::TRef> ref = FTimeline->RowAt(r);
        if (!ref)
            continue;
        const int y = int(k) * h;
        const QString tag = QLatin1Char('[') + FTimeline->Tag(ref->Source) + QStringLiteral("] ");
        // A line wider than the view is read only as far as it shows.
        const QString text = FTimeline->RowText(r, std::max(256, viewport()->width()));
        const int tagWidth = fm.horizontalAdvance(tag);
        const bool selected =
            FSelFrom >= 0 && r >= std::min(FSelFrom, FSelTo) && r <= std::max(FSelFrom, FSelTo);
        if (selected)
            p.fillRect(QRect(0, y, viewport()->width(), h), palette().color(QPalette::Highlight));
        if (r == FFoundRow) {
            // The found column counts from the start of the text, without the tag, so the tag's
            // width is added.
            const int a = x0 + tagWidth + fm.horizontalAdvance(text.left(FFoundCol));
            const int w = fm.horizontalAdvance(text.mid(FFoundCol, FFoundLen));
            // At least two pixels wide, so a match of no width still shows.
            p.fillRect(QRect(a, y, std::max(2, w), h), palette().color(QPalette::Highlight));
        }
        p.setPen(SourceColour(ref->Source));
        p.drawText(x0, y + fm.ascent(), tag);
        p.setPen(selected ? palette().color(QPalette::HighlightedText) : FText);
        p.drawText(x0 + tagWidth, y + fm.ascent(), text);
    }
}

// Leaves the view alone when the row is already on screen; otherwise puts it near the middle: row
// 500 with 30 visible rows gives top row 485.
void TKvMergedView::ShowRow(qsizetype row) {
    QScrollBar* bar = verticalScrollBar();
    if (row < TopRow() || row >= TopRow() + VisibleRows())
        bar->setValue(int(std::max<qsizetype>(0, row - VisibleRows() / 2)));
    FFollow = bar->value() >= bar->maximum();
    viewport()->update();
}

void TKvMergedView::Find(std::shared_ptr<const TKvFindQuery> query, bool forward,
                         std::function<void(bool)> done) {
    // A search under way already has its next piece queued, and that piece will pick up the new
    // state; starting another here would run two chains. The replaced search's callback is dropped
    // uncalled.
    const bool again = FFind != nullptr;
    FFind = std::make_unique<TFind>();
    FFind->Query = std::move(query);
    FFind->Forward = forward;
    FFind->Done = std::move(done);
    const qsizetype rows = FTimeline->Rows();
    // Without a found row, the first row looked at is the top visible one going forward, or the
    // last whole visible one going back.
    const qsizetype from = FFoundRow >= 0 && FFoundRow < rows ? FFoundRow
                           : forward                          ? TopRow() - 1
                                                              : TopRow() + VisibleRows();
    FFind->Next = forward ? from + 1 : from - 1;
    // A full round, so the row found before is looked at last and a lone match is found again.
    FFind->Left = rows;
    if (!FFind->Query || !FFind->Query->IsValid()) {
        auto finished = std::move(FFind->Done);
        FFind.reset();
        if (finished)
            finished(false);
        return;
    }
    if (!again)
        FindPiece();
}

void TKvMergedView::FindPiece() {
    if (!FFind)
        return;
    QElapsedTimer clock;
    clock.start();
    const qsizetype rows = FTimeline->Rows();
    std::vector<std::pair<qsizetype, qsizetype>> hits;
    while (FFind->Left > 0 && rows > 0) {
        // Round the timeline, as find in a log goes on from the other end.
        FFind->Next = ((FFind->Next % rows) + rows) % rows;
        const qsizetype r = FFind->Next;
        hits.clear();
        FFind->Query->MatchesIn(FTimeline->RowText(r), hits);
        if (!hits.empty()) {
            FFoundRow = r;
            FFoundCol = hits.front().first;
            FFoundLen = hits.front().second;
            // The callback is moved out and the search ended first, so the callback may start a
            // new Find.
            auto done = std::move(FFind->Done);
            FFind.reset();
            ShowRow(r);
            if (done)
                done(true);
            return;
        }
        FFind->Next += FFind->Forward ? 1 : -1;
        --FFind->Left;
        // The clock is read once in 256 rows, to keep its cost out of the loop.
        if ((FFind->Left & 255) == 0 && clock.elapsed() >= kSliceMs) {
            // With the view as context, a queued piece does not run once the view is destroyed.
            QTimer::singleShot(0, this, [this] { FindPiece(); });
            return;
        }
    }
    auto done = std::move(FFind->Done);
    FFind.reset();
    if (done)
        done(false);
}

void TKvMergedView::SaveAs(const QString& path, std::function<void(const QString&)> done) {
    if (FSave) {
        if (done)
            done(QStringLiteral("a save is under way"));
        return;
    }
    auto save = std::make_unique<TSave>();
    save->File.setFileName(path);
    save->Done = std::move(done);
    if (!save->File.open(QIODevice::WriteOnly)) {
        if (save->Done)
            save->Done(save->File.errorString());
        return;
    }
    // Keys rather than row numbers are kept, as row numbers can shift while the save is running.
    save->Rows = FTimeline->RowKeys();
    FSave = std::move(save);
    SavePiece();
}

void TKvMergedView::SavePiece() {
    if (!FSave)
        return;
    QElapsedTimer clock;
    clock.start();
    QByteArray out;
    while (FSave->Next < FSave->Rows.size()) {
        // A key that no longer yields a line is skipped, and the save goes on.
        if (const std::optional<QString> line = FTimeline->KeyLine(FSave->Rows[FSave->Next]))
            out += (*line + QStringLiteral("\r\n")).toUtf8();
        ++FSave->Next;
        if ((FSave->Next & 1023) == 0 && clock.elapsed() >= kSliceMs)
            break;
    }
    QString why;
    // A short write counts as a failure and ends the save.
    if (!out.isEmpty() && FSave->File.write(out) != out.size())
        why = FSave->File.errorString();
    const bool end = !why.isEmpty() || FSave->Next >= FSave->Rows.size();
    if (!end) {
        QTimer::singleShot(0, this, [this] { SavePiece(); });
        return;
    }
    // QSaveFile writes to a temporary file, and the target is replaced only by this commit. A
    // timeline without rows commits an empty file.
    if (why.isEmpty() && !FSave->File.commit())
        why = FSave->File.errorString();
    if (!why.isEmpty())
        FSave->File.cancelWriting();
    auto done = std::move(FSave->Done);
    // Cleared before the callback, which then sees Saving() as false and may start another save.
    FSave.reset();
    if (done)
        done(why);
}

// Gives -1 for an empty timeline. Otherwise a point above the view counts as the top row, and one
// below the last row as the last.
qsizetype TKvMergedView::RowAtY(int y) const {
    const qsizetype rows = FTimeline->Rows();
    if (rows == 0)
        return -1;
    return std::clamp<qsizetype>(TopRow() + std::max(0, y) / LineHeight(), 0, rows - 1);
}

void TKvMergedView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton)
        return QAbstractScrollArea::mousePressEvent(e);
    const qsizetype row = RowAtY(int(e->position().y()));
    if (row < 0)
        return;
    // A plain click moves the anchor; with Shift the anchor stays and only the end moves, unless
    // nothing was selected yet.
    if (!(e->modifiers() & Qt::ShiftModifier) || FSelFrom < 0)
        FSelFrom = row;
    FSelTo = row;
    viewport()->update();
}

void TKvMergedView::mouseMoveEvent(QMouseEvent* e) {
    if (!(e->buttons() & Qt::LeftButton) || FSelFrom < 0)
        return QAbstractScrollArea::mouseMoveEvent(e);
    FSelTo = RowAtY(int(e->position().y()));
    viewport()->update();
}

// A negative `from` or an empty timeline clears the selection; other values are clamped to the
// rows there are. `from` may lie after `to`, as in an upward drag.
void TKvMergedView::SelectRows(qsizetype from, qsizetype to) {
    const qsizetype rows = FTimeline->Rows();
    if (rows == 0 || from < 0) {
        FSelFrom = FSelTo = -1;
    } else {
        FSelFrom = std::min(from, rows - 1);
        FSelTo = std::clamp<qsizetype>(to, 0, rows - 1);
    }
    viewport()->update();
}

void TKvMergedView::SelectAll() {
    SelectRows(0, FTimeline->Rows() - 1);
}

void TKvMergedView::Copy() const {
    if (FSelFrom < 0)
        return;
    QStringList lines;
    // The anchor can be below the end, so the lower and higher row are sorted out here to copy
    // from top to bottom.
    for (qsizetype r = std::min(FSelFrom, FSelTo); r <= std::max(FSelFrom, FSelTo); ++r)
        lines << FTimeline->RowLine(r);
    QApplication::clipboard()->setText(lines.join(QStringLiteral("\r\n")));
}
