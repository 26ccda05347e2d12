// The width a side panel needs so that every caption on its pages and its
// tab strip shows whole, in whichever language they are now.
#pragma once

class QStackedWidget;
class QTabBar;

// The widest of the pages' size hints (a scrolling page: its content's, with
// room for its scroll bar) and the tab strip's, plus `margins`; at least `least`.
int KvPanelWidth(const QStackedWidget* pages, const QTabBar* tabs, int margins, int least);

// Scrolling pages scroll rather than squeeze their content below the height
// it asks for, so that no control is cut at the bottom.
void KvScrollInsteadOfSqueeze(const QStackedWidget* pages);
