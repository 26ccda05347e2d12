/*
 * Turns the mode box, the text and the two option buttons into a line filter for one log view. A
 * change in a control runs Apply(), which hands the view a mode with a compiled query, or switches
 * filtering off. The view calls back through OnFilterChanged, and ShowCount() then refreshes the
 * number of lines shown.
 */
#include "shell/KvFilterBox.h"

#include "logview/KvLogView.h"
#include "shell/KvExtraCaptions.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

TKvFilterBox::TKvFilterBox(TKvLogView* view, QWidget* parent)
    : QWidget(parent), FView(view), FMode(new QComboBox(this)), FEdit(new QLineEdit(this)),
      FRegex(new QToolButton(this)), FMatchCase(new QToolButton(this)), FCount(new QLabel(this)) {
    setObjectName(QStringLiteral("FilterBox"));
    FMode->setObjectName(QStringLiteral("FilterMode"));
    FEdit->setObjectName(QStringLiteral("FilterText"));
    FEdit->setClearButtonEnabled(true);
    FCount->setObjectName(QStringLiteral("FilterCount"));
    FMode->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    const int digit = FCount->fontMetrics().horizontalAdvance(QStringLiteral("0"));
    FEdit->setMinimumWidth(digit * 12);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(FMode);
    row->addWidget(FEdit, 1);
    row->addWidget(FMatchCase);
    row->addWidget(FRegex);
    row->addWidget(FCount);
    // Three empty entries, captioned by Retranslate(). They are added before the signal is
    // connected, because the first one moves the current index from -1 to 0 and would run Apply().
    for (int k = 0; k < 3; ++k)
        FMode->addItem(QString());
    connect(FMode, &QComboBox::currentIndexChanged, this, [this] { Apply(); });
    connect(FEdit, &QLineEdit::textChanged, this, [this] { Apply(); });
    FMatchCase->setText(QStringLiteral("Aa"));
    FRegex->setText(QStringLiteral(".*"));
    for (QToolButton* box : {FRegex, FMatchCase}) {
        box->setCheckable(true);
        connect(box, &QToolButton::toggled, this, [this] { Apply(); });
    }
    if (view)
        view->OnFilterChanged = [this] { ShowCount(); };
    connect(TKvExtraLanguage::Instance(), &TKvExtraLanguage::Changed, this,
            [this] { Retranslate(); });
    Retranslate();
}

void TKvFilterBox::Retranslate() {
    const TKvExtraCaptions& c = TKvExtraLanguage::Instance()->Captions();
    FMode->setItemText(0, c.FilterOff);
    FMode->setItemText(1, c.FilterOnly);
    FMode->setItemText(2, c.FilterHide);
    FEdit->setPlaceholderText(c.FilterPlaceholder);
    FRegex->setToolTip(c.Regex);
    FMatchCase->setToolTip(c.MatchCase);
    ShowCount();
}

void TKvFilterBox::Off() {
    // Apply() follows from the index change; when the mode is already 0 nothing is signalled and
    // nothing runs.
    FMode->setCurrentIndex(0);
}

void TKvFilterBox::Apply() {
    if (!FView)
        return;
    // The entry's index is the mode itself, so the order of the captions in Retranslate() must
    // match TMode.
    const auto mode = TKvLineFilter::TMode(FMode->currentIndex());
    TKvFindOptions o;
    o.Regex = FRegex->isChecked();
    o.MatchCase = FMatchCase->isChecked();
    auto query = std::make_shared<TKvFindQuery>(FEdit->text(), o);
    // Nothing to filter by yet: every line shows.
    const bool on = mode != TKvLineFilter::Off && query->IsValid();
    // With the filter off and staying off the view is left alone, so typing a text before choosing
    // a mode costs no refiltering.
    if (on || FView->LineFilter().Active())
        FView->SetLineFilter(on ? mode : TKvLineFilter::Off, on ? query : nullptr);
    // A faulty expression is marked in red even while the mode is off.
    FEdit->setStyleSheet(query->Error().isEmpty() ? QString() : QStringLiteral("color: #c00000;"));
    FEdit->setToolTip(query->Error());
    ShowCount();
}

void TKvFilterBox::ShowCount() {
    if (!FView || !FView->LineFilter().Active()) {
        FCount->clear();
        return;
    }
    const TKvExtraCaptions& c = TKvExtraLanguage::Instance()->Captions();
    // With 12 rows shown out of 300 stored lines this gives "12 of 300 lines".
    QString text = c.FilterCount.arg(FView->RowCount()).arg(FView->Store().Count());
    // The ellipsis marks a count that may still change, as the view has not finished filtering.
    if (!FView->FilterSettled())
        text += QStringLiteral(" …");
    FCount->setText(text);
}
