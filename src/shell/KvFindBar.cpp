/*
 * Lets the user search one log view from a bar placed under it in the same layout. Of() finds or
 * makes the bar through a shared table from views to bars, which the bar's constructor fills and
 * its destructor clears. Edits to the text or options go through QueryChanged() to the finder,
 * whose signals come back to ShowStatus(). Open() and Close() frame a search: closing stops the
 * finder and drops the filter as well.
 */
#include "shell/KvFindBar.h"

#include "logview/KvLogView.h"
#include "shell/KvExtraCaptions.h"
#include "shell/KvFilterBox.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QToolButton>

namespace {
// Each view's bar; a bar leaves when it or its view goes.
QHash<const TKvLogView*, TKvFindBar*>& Bars() {
    static QHash<const TKvLogView*, TKvFindBar*> bars;
    return bars;
}
} // namespace

TKvFindBar* TKvFindBar::Of(TKvLogView* view, bool create) {
    if (!view)
        return nullptr;
    // An existing bar is returned even when `create` is false; that flag only prevents making a
    // new one.
    if (TKvFindBar* bar = Bars().value(view))
        return bar;
    if (!create || !view->parentWidget())
        return nullptr;
    // The cast gives null for a grid or for no layout at all, and indexOf() gives -1 for a view
    // nested deeper; both end as "no bar".
    auto* layout = qobject_cast<QBoxLayout*>(view->parentWidget()->layout());
    const int at = layout ? layout->indexOf(view) : -1;
    if (at < 0)
        return nullptr;
    auto* bar = new TKvFindBar(view, view->parentWidget());
    layout->insertWidget(at + 1, bar);
    return bar;
}

bool TKvFindBar::FocusInBar() {
    // The focus sits in a child such as the text field, so the search climbs through the parents.
    for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
        if (qobject_cast<TKvFindBar*>(w))
            return true;
    return false;
}

bool TKvFindBar::CloseBarOfFocusedLog() {
    TKvLogView* view = nullptr;
    for (QWidget* w = QApplication::focusWidget(); w && !view; w = w->parentWidget())
        view = qobject_cast<TKvLogView*>(w);
    // With the focus outside any log `view` is still null, and Of() answers null for it.
    TKvFindBar* bar = Of(view, false);
    if (!bar || !bar->isVisible())
        return false;
    bar->Close();
    return true;
}

TKvFindBar::TKvFindBar(TKvLogView* view, QWidget* parent)
    : QWidget(parent), FView(view), FFinder(new TKvLogFinder(view, this)),
      FEdit(new QLineEdit(this)), FPrevious(new QToolButton(this)), FNext(new QToolButton(this)),
      FMatchCase(new QCheckBox(this)), FWholeWords(new QCheckBox(this)),
      FRegex(new QCheckBox(this)), FStatus(new QLabel(this)), FClose(new QToolButton(this)),
      FFilter(new TKvFilterBox(view, this)) {
    setObjectName(QStringLiteral("FindBar"));
    Bars().insert(view, this);
    // The bar is a child of the view's parent, not of the view, so it must remove itself when the
    // view goes. At this point `view` serves only as a key: the object behind it is already being
    // destroyed.
    connect(view, &QObject::destroyed, this, [this, view] {
        Bars().remove(view);
        deleteLater();
    });
    FEdit->setObjectName(QStringLiteral("FindText"));
    FEdit->setClearButtonEnabled(true);
    // Enter in the text field is caught in eventFilter().
    FEdit->installEventFilter(this);
    FPrevious->setArrowType(Qt::UpArrow);
    FNext->setArrowType(Qt::DownArrow);
    FClose->setText(QStringLiteral("✕"));
    FClose->setAutoRaise(true);
    const int digit = FStatus->fontMetrics().horizontalAdvance(QStringLiteral("0"));
    FEdit->setMinimumWidth(digit * 16);
    FStatus->setMinimumWidth(digit * 16);
    // The text with its buttons above, the options below: the bar fits
    // under a narrow log, and never widens the window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(4, 2, 4, 2);
    col->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->addWidget(FEdit, 1);
    row->addWidget(FPrevious);
    row->addWidget(FNext);
    row->addWidget(FStatus);
    row->addWidget(FClose);
    auto* options = new QHBoxLayout;
    options->addWidget(FMatchCase);
    options->addWidget(FWholeWords);
    options->addWidget(FRegex);
    options->addStretch(1);
    col->addLayout(row);
    col->addLayout(options);
    // The filter on a line of its own: the bar stays as narrow as its log.
    col->addWidget(FFilter);
    connect(FEdit, &QLineEdit::textChanged, this, [this] { QueryChanged(); });
    for (QCheckBox* box : {FMatchCase, FWholeWords, FRegex})
        connect(box, &QCheckBox::toggled, this, [this] { QueryChanged(); });
    connect(FPrevious, &QToolButton::clicked, this, [this] { Previous(); });
    connect(FNext, &QToolButton::clicked, this, [this] { Next(); });
    connect(FClose, &QToolButton::clicked, this, [this] { Close(); });
    // While the bar is shown F3 works wherever the focus is in the window.
    auto* next =
        new QShortcut(QKeySequence(Qt::Key_F3), this, nullptr, nullptr, Qt::WindowShortcut);
    connect(next, &QShortcut::activated, this, [this] { Next(); });
    auto* previous = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), this, nullptr, nullptr,
                                   Qt::WindowShortcut);
    connect(previous, &QShortcut::activated, this, [this] { Previous(); });
    connect(FFinder, &TKvLogFinder::CountChanged, this, [this] { ShowStatus(); });
    // A match clears the mark left by an earlier failed search, so the status goes back to
    // numbers.
    connect(FFinder, &TKvLogFinder::Found, this, [this] {
        FNotFound = false;
        ShowStatus();
    });
    connect(FFinder, &TKvLogFinder::NotFound, this, [this] {
        FNotFound = true;
        ShowStatus();
    });
    connect(TKvExtraLanguage::Instance(), &TKvExtraLanguage::Changed, this,
            [this] { Retranslate(); });
    Retranslate();
    // Hidden explicitly before Of() puts it in the layout, which would otherwise show it along
    // with its parent; Open() shows it.
    hide();
}

TKvFindBar::~TKvFindBar() {
    // Searched by value, since FView may be null by now and the key is then unknown. An entry that
    // points to another bar stays.
    for (auto it = Bars().begin(); it != Bars().end();) {
        if (it.value() == this)
            it = Bars().erase(it);
        else
            ++it;
    }
}

void TKvFindBar::Retranslate() {
    const TKvExtraCaptions& c = TKvExtraLanguage::Instance()->Captions();
    FEdit->setPlaceholderText(c.FindPlaceholder);
    FMatchCase->setText(c.MatchCase);
    FWholeWords->setText(c.WholeWords);
    FRegex->setText(c.Regex);
    FPrevious->setToolTip(c.Previous);
    FNext->setToolTip(c.Next);
    FClose->setToolTip(c.Close);
    ShowStatus();
}

void TKvFindBar::Open() {
    if (FView && FView->HasSelection()) {
        const QString s = FView->SelectedText();
        // A selection of several lines or of more than 200 characters is left out, and the
        // previous text stays to be searched again.
        if (!s.isEmpty() && s.size() <= 200 && !s.contains(QLatin1Char('\n')))
            FEdit->setText(s);
    }
    show();
    FEdit->setFocus(Qt::ShortcutFocusReason);
    FEdit->selectAll();
    // Needed although setText() may already have led here: an unchanged text sends no signal, and
    // Close() had stopped the finder.
    QueryChanged();
}

void TKvFindBar::Close() {
    FFinder->Stop();
    // A filter nobody sees would hide lines unsaid: it goes with the bar.
    FFilter->Off();
    FNotFound = false;
    hide();
    if (FView)
        FView->setFocus(Qt::OtherFocusReason);
}

void TKvFindBar::Next() {
    // F3 and outside callers must not restart a search that Close() ended.
    if (!isVisible())
        return;
    FFinder->FindNext();
}

void TKvFindBar::Previous() {
    if (!isVisible())
        return;
    FFinder->FindPrevious();
}

void TKvFindBar::QueryChanged() {
    // A changed query makes the last "not found" meaningless, so it is cleared before the finder
    // gets the new one.
    FNotFound = false;
    TKvFindOptions o;
    o.MatchCase = FMatchCase->isChecked();
    o.WholeWords = FWholeWords->isChecked();
    o.Regex = FRegex->isChecked();
    FFinder->SetQuery(FEdit->text(), o);
    ShowStatus();
}

void TKvFindBar::ShowStatus() {
    const TKvExtraCaptions& c = TKvExtraLanguage::Instance()->Captions();
    const TKvFindQuery& q = FFinder->Query();
    QString text;
    bool bad = false;
    // The order of these cases matters: the query's state comes first, as the totals mean
    // something only for a valid query, and a running count comes before the zero test, or an
    // unfinished count of 0 would read as no matches.
    if (!q.Error().isEmpty()) {
        text = c.BadExpression;
        bad = true;
        FStatus->setToolTip(q.Error());
    } else if (!q.IsValid()) {
        FStatus->setToolTip(QString());
    } else if (FFinder->Counting()) {
        // A search can fail before the count is finished; that answer is shown at once instead of
        // "counting".
        text = FNotFound ? c.NoMatches : c.Counting;
    } else if (FFinder->Total() == 0) {
        text = c.NoMatches;
        bad = true;
    } else if (FFinder->Number() > 0) {
        // A current match is known: the third of 17 gives "3 of 17".
        text = c.NumberOfTotal.arg(FFinder->Number()).arg(FFinder->Total());
    } else if (FFinder->Total() > 0) {
        // Counted, but no match is current yet: 1 gives "1 match", 5 gives "5 matches".
        text = (FFinder->Total() == 1 ? c.TotalOne : c.Total).arg(FFinder->Total());
    }
    // Appended to whatever the cases above chose, so a total is seen to leave out lines the
    // expression gave up on.
    if (q.IsValid() && FFinder->TooComplex() > 0)
        text += c.TooComplex.arg(FFinder->TooComplex());
    FStatus->setText(text);
    FStatus->setStyleSheet(bad ? QStringLiteral("color: #c00000;") : QString());
}

bool TKvFindBar::eventFilter(QObject* watched, QEvent* e) {
    if (watched == FEdit && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        // Return is the main key and Enter the one on the keypad. Returning true keeps the key
        // from the text field and from the widgets above it.
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            if (k->modifiers() & Qt::ShiftModifier)
                Previous();
            else
                Next();
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

void TKvFindBar::keyPressEvent(QKeyEvent* e) {
    // Keys that the focused child does not use arrive here, so Esc works from the text field too.
    if (e->key() == Qt::Key_Escape) {
        Close();
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}
