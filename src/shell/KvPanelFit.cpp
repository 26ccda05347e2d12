/*
 * Computes how wide a stack of pages with tabs must be, and keeps scrolled pages from being
 * pressed below the height of their content. KvPanelWidth only measures; KvScrollInsteadOfSqueeze
 * attaches to each scroll area's content an event filter that renews the minimum height when the
 * content's hint may have changed.
 */
#include "shell/KvPanelFit.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>

#include <algorithm>

// All pages count, not just the current one, so switching pages needs no new width. With content
// 300, scroll bar 17 and frame 1 a page needs 300 + 17 + 2 = 319; margins of 12 make 331, and a
// least of 340 wins.
int KvPanelWidth(const QStackedWidget* pages, const QTabBar* tabs, int margins, int least) {
    int need = 0;
    for (int k = 0; k < pages->count(); ++k) {
        const QWidget* page = pages->widget(k);
        int w = page->sizeHint().width();
        if (const auto* scroll = qobject_cast<const QScrollArea*>(page); scroll && scroll->widget())
            w = scroll->widget()->sizeHint().width() +
                scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 2 * scroll->frameWidth();
        need = std::max(need, w);
    }
    need = std::max(need, tabs->sizeHint().width());
    return std::max(need + margins, least);
}

namespace {
// Keeps a scrolled page's content at least as high as it asks to be, also
// when its captions, font or style change later.
class TKvKeepHeight : public QObject {
public:
    // The class has no Q_OBJECT, so findChild() recognises an existing filter by this name.
    static constexpr const char* kName = "KvKeepHeight";
    explicit TKvKeepHeight(QWidget* content) : QObject(content) {
        setObjectName(QLatin1String(kName));
        content->installEventFilter(this);
        Fit(content);
    }
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() == QEvent::LayoutRequest || e->type() == QEvent::Polish ||
            e->type() == QEvent::FontChange || e->type() == QEvent::StyleChange)
            Fit(static_cast<QWidget*>(watched));
        return false;
    }
    static void Fit(QWidget* content) {
        const int h = content->sizeHint().height();
        if (content->minimumHeight() != h)
            content->setMinimumHeight(h);
    }
};
} // namespace

// Repeated calls add no second filter; each filter is owned by its content.
void KvScrollInsteadOfSqueeze(const QStackedWidget* pages) {
    for (int k = 0; k < pages->count(); ++k)
        if (const auto* scroll = qobject_cast<const QScrollArea*>(pages->widget(k));
            scroll && scroll->widget() &&
            !scroll->widget()->findChild<QObject*>(QLatin1String(TKvKeepHeight::kName),
                                                   Qt::FindDirectChildrenOnly))
            new TKvKeepHeight(scroll->widget());
}
