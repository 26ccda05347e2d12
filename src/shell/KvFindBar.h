// The find bar under a log view: the text to find with its options, the
// previous and next buttons, "n of m" once the matches are counted, and the
// view's filter on a line of its own.
// Enter / F3 find the next match, Shift+Enter / Shift+F3 the previous one,
// Esc closes the bar while it has the focus.
#pragma once

#include "logview/KvLogFinder.h"

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;
class TKvFilterBox;
class TKvLogView;

class TKvFindBar : public QWidget {
    Q_OBJECT
public:
    // The bar of `view`, made on first use in the view's layout right under
    // it; null when the view lies in no box layout.
    static TKvFindBar* Of(TKvLogView* view, bool create = true);
    // The keyboard focus is in a find bar.
    static bool FocusInBar();
    // With the focus in a log view whose bar is open: closes that bar (Esc
    // does this before anything else it does). False when there is none.
    static bool CloseBarOfFocusedLog();

    TKvFindBar(TKvLogView* view, QWidget* parent);
    ~TKvFindBar() override;

    // Shows the bar with the focus in its text; a short selection on one
    // line becomes the text to find.
    void Open();
    // Hides the bar, ends the search and gives the focus back to the view.
    void Close();
    void Next();
    void Previous();

    TKvLogFinder* Finder() const { return FFinder; }
    TKvLogView* View() const { return FView.data(); }
    QLineEdit* Edit() const { return FEdit; }
    QCheckBox* MatchCaseBox() const { return FMatchCase; }
    QCheckBox* WholeWordsBox() const { return FWholeWords; }
    QCheckBox* RegexBox() const { return FRegex; }
    QLabel* Status() const { return FStatus; }
    TKvFilterBox* Filter() const { return FFilter; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    QPointer<TKvLogView> FView;
    TKvLogFinder* FFinder;
    QLineEdit* FEdit;
    QToolButton* FPrevious;
    QToolButton* FNext;
    QCheckBox* FMatchCase;
    QCheckBox* FWholeWords;
    QCheckBox* FRegex;
    QLabel* FStatus;
    QToolButton* FClose;
    TKvFilterBox* FFilter;
    bool FNotFound = false;

    void Retranslate();
    void QueryChanged();
    void ShowStatus();
};
