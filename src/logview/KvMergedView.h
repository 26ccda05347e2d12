// Draws a merged timeline: only the rows on screen are read from their logs,
// each with its port's tag in the port's colour. Follows new rows while the
// last is in view; finds text a piece at a time; saves the rows to a file a
// piece at a time, so that neither holds the window.
#pragma once

#include "logmodel/KvMergedTimeline.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QSaveFile>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class TKvMergedView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TKvMergedView(const TKvMergedTimeline* timeline, QWidget* parent = nullptr);

    void SetLogFont(const QFont& f);
    void SetColours(const QColor& text, const QColor& background);
    static QColor SourceColour(int source);

    // The timeline changed: the scroll range follows, and the view the end
    // while it was there.
    void Refresh();
    qsizetype TopRow() const;
    qsizetype VisibleRows() const;

    // The next (or previous) row after the found one, or from the top of the
    // view, that `query` matches; `done` gets whether one was found.
    void Find(std::shared_ptr<const TKvFindQuery> query, bool forward,
              std::function<void(bool found)> done);
    qsizetype FoundRow() const { return FFoundRow; }

    // The rows as they are now, "[tag] text" each, to `path`; `done` gets
    // the reason when it failed (empty: saved).
    void SaveAs(const QString& path, std::function<void(const QString& why)> done);
    bool Saving() const { return FSave != nullptr; }

    // Rows chosen with the mouse (Shift extends), or all of them; Copy puts
    // them on the clipboard as they are shown, one a line.
    void SelectRows(qsizetype from, qsizetype to);
    void SelectAll();
    bool HasSelection() const { return FSelFrom >= 0; }
    void Copy() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    const TKvMergedTimeline* FTimeline;
    QColor FText, FBack;
    bool FFollow = true;
    qsizetype FFoundRow = -1, FFoundCol = 0, FFoundLen = 0;
    qsizetype FSelFrom = -1, FSelTo = -1; // anchor and end, rows
    qsizetype RowAtY(int y) const;
    // A find under way.
    struct TFind {
        std::shared_ptr<const TKvFindQuery> Query;
        bool Forward = true;
        qsizetype Next = 0;
        qsizetype Left = 0; // rows still to look at
        std::function<void(bool)> Done;
    };
    std::unique_ptr<TFind> FFind;
    struct TSave {
        // A file that cannot be written whole keeps what it held.
        QSaveFile File;
        // The rows when the save began: lines that come meanwhile are not
        // written, and none twice.
        std::vector<TKvMergedTimeline::TKey> Rows;
        size_t Next = 0;
        std::function<void(const QString&)> Done;
    };
    std::unique_ptr<TSave> FSave;
    int LineHeight() const;
    void FindPiece();
    void SavePiece();
    void ShowRow(qsizetype row);
};
