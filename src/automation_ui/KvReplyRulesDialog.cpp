/*
 * Edits reply rules in a table whose items and cell widgets are the working copy; no list of rules
 * is kept beside them. SetRow writes a rule into a row and RowRule reads it back, so the two must
 * agree on what each column holds. The constructor fills the table, Check compiles the rows and
 * lists the ones that fail, and OK accepts the dialog only when Check finds none. Nothing is
 * applied here: the rules leave through Rules, which reads the table as it stands at that moment.
 */
#include "automation_ui/KvReplyRulesDialog.h"

#include "shell/KvExtraCaptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// One day, 86,400,000 ms, which fits the int a QSpinBox counts in. A rule with a longer delay is
// cut to this when its row is filled.
constexpr int kMaxDelayMs = 24 * 3600 * 1000;

QComboBox* Combo(QWidget* parent, const QStringList& items, int current) {
    auto* c = new QComboBox(parent);
    c->addItems(items);
    c->setCurrentIndex(current);
    return c;
}
} // namespace

TKvReplyRulesDialog::TKvReplyRulesDialog(const QString& portName,
                                         const std::vector<TKvReplyRule>& rules, QWidget* parent)
    : QDialog(parent) {
    const TKvExtraCaptions& c = TKvExtraLanguage::Instance()->Captions();
    setObjectName(QStringLiteral("ReplyRulesDialog"));
    setWindowTitle(c.ReplyRulesTitle.arg(portName));
    auto* lay = new QVBoxLayout(this);
    Table = new QTableWidget(0, cCount, this);
    Table->setHorizontalHeaderLabels({c.RuleOn, c.RulePattern, c.RuleKind, c.RuleWholeLine,
                                      c.RuleReply, c.RuleReplyKind, c.RuleDelay, c.RuleWhen});
    Table->horizontalHeader()->setSectionResizeMode(cPattern, QHeaderView::Stretch);
    Table->horizontalHeader()->setSectionResizeMode(cReply, QHeaderView::Stretch);
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    lay->addWidget(Table);
    Problems = new QLabel(this);
    Problems->setObjectName(QStringLiteral("Problems"));
    Problems->setWordWrap(true);
    Problems->setStyleSheet(QStringLiteral("color: #c00000"));
    Problems->hide();
    lay->addWidget(Problems);
    auto* row = new QHBoxLayout;
    AddButton = new QPushButton(c.Add, this);
    RemoveButton = new QPushButton(c.Remove, this);
    OkButton = new QPushButton(c.Ok, this);
    CancelButton = new QPushButton(c.Cancel, this);
    OkButton->setDefault(true);
    row->addWidget(AddButton);
    row->addWidget(RemoveButton);
    row->addStretch(1);
    row->addWidget(OkButton);
    row->addWidget(CancelButton);
    lay->addLayout(row);
    connect(AddButton, &QPushButton::clicked, this, [this] {
        // The row count as index makes SetRow append. The count has grown by one afterwards, so
        // the new row is the count minus one.
        SetRow(Table->rowCount(), TKvReplyRule());
        Table->setCurrentCell(Table->rowCount() - 1, cPattern);
    });
    connect(RemoveButton, &QPushButton::clicked, this, [this] {
        // This is -1 when no cell is current, as in an empty table; nothing is removed then.
        const int r = Table->currentRow();
        if (r >= 0)
            Table->removeRow(r);
    });
    connect(OkButton, &QPushButton::clicked, this, &TKvReplyRulesDialog::OkClicked);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // The row count is read anew for each rule, so the rules keep their order.
    for (const TKvReplyRule& r : rules)
        SetRow(Table->rowCount(), r);
    resize(900, 360);
}

// A row at or past the end becomes the next free one: 7 in a table of three rows turns into row 3.
// For an existing row the table deletes the items and widgets that are replaced.
void TKvReplyRulesDialog::SetRow(int row, const TKvReplyRule& r) {
    const TKvExtraCaptions& c = TKvExtraLanguage::Instance()->Captions();
    if (row >= Table->rowCount()) {
        row = Table->rowCount();
        Table->insertRow(row);
    }
    auto check = [](bool on) {
        auto* item = new QTableWidgetItem;
        // Without ItemIsEditable the cell can be ticked but takes no text.
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        return item;
    };
    Table->setItem(row, cOn, check(r.Enabled));
    Table->setItem(row, cPattern, new QTableWidgetItem(r.Pattern));
    // The kind's numeric value serves as the list index and RowRule casts the index back, so the
    // entries must stand in the order of TKind's values.
    Table->setCellWidget(row, cKind,
                         Combo(Table, {c.KindText, c.KindRegex, c.KindHex}, int(r.Kind)));
    Table->setItem(row, cWholeLine, check(r.WholeLine));
    Table->setItem(row, cReply, new QTableWidgetItem(r.Reply));
    Table->setCellWidget(row, cReplyKind,
                         Combo(Table, {c.KindText, c.KindHex}, r.ReplyHex ? 1 : 0));
    auto* delay = new QSpinBox(Table);
    // The range must come before the value: a new QSpinBox ends at 99 and would cut a delay of
    // 5000 to that.
    delay->setRange(0, kMaxDelayMs);
    delay->setValue(r.DelayMs);
    Table->setCellWidget(row, cDelay, delay);
    Table->setCellWidget(row, cWhen, Combo(Table, {c.EveryTime, c.Once}, r.Once ? 1 : 0));
}

// Cells without an item or widget read as empty text, unticked, first choice or 0, so a partly
// filled row still gives a rule.
TKvReplyRule TKvReplyRulesDialog::RowRule(int row) const {
    TKvReplyRule r;
    auto text = [&](int col) {
        const QTableWidgetItem* item = Table->item(row, col);
        return item ? item->text() : QString();
    };
    auto checked = [&](int col) {
        const QTableWidgetItem* item = Table->item(row, col);
        return item && item->checkState() == Qt::Checked;
    };
    auto combo = [&](int col) {
        const auto* box = qobject_cast<const QComboBox*>(Table->cellWidget(row, col));
        return box ? box->currentIndex() : 0;
    };
    r.Enabled = checked(cOn);
    r.Pattern = text(cPattern);
    // The clamp also turns -1, a combo box without a choice, into the first kind.
    r.Kind = TKvReplyRule::TKind(std::clamp(combo(cKind), 0, 2));
    r.WholeLine = checked(cWholeLine);
    r.Reply = text(cReply);
    r.ReplyHex = combo(cReplyKind) == 1;
    const auto* delay = qobject_cast<const QSpinBox*>(Table->cellWidget(row, cDelay));
    r.DelayMs = delay ? delay->value() : 0;
    r.Once = combo(cWhen) == 1;
    return r;
}

// Only the two texts count: a row with just a delay or a tick is empty. Blanks are not trimmed, so
// a single space makes the row count.
bool TKvReplyRulesDialog::RowEmpty(int row) const {
    const TKvReplyRule r = RowRule(row);
    return r.Pattern.isEmpty() && r.Reply.isEmpty();
}

std::vector<TKvReplyRule> TKvReplyRulesDialog::Rules() const {
    std::vector<TKvReplyRule> rules;
    for (int row = 0; row < Table->rowCount(); ++row)
        if (!RowEmpty(row))
            rules.push_back(RowRule(row));
    return rules;
}

// Goes through all rows instead of stopping at the first bad one, so each problem shows at once,
// and moves to the first bad row.
bool TKvReplyRulesDialog::Check() {
    const TKvExtraCaptions& c = TKvExtraLanguage::Instance()->Captions();
    QStringList lines;
    int firstBad = -1;
    for (int row = 0; row < Table->rowCount(); ++row) {
        if (RowEmpty(row))
            continue;
        const TKvReplyRule r = RowRule(row);
        QString why;
        TKvCompiledRule compiled;
        // A row with a reply but no pattern gets its own message and is never compiled.
        if (r.Pattern.isEmpty())
            why = c.RuleEmpty;
        else if (KvCompileReplyRule(r, compiled, &why))
            continue;
        // Rows count from 1 and empty ones are included, so the number matches the table's row
        // header.
        lines << c.RuleProblem.arg(row + 1).arg(why);
        if (firstBad < 0)
            firstBad = row;
    }
    Problems->setText(lines.join(QLatin1Char('\n')));
    Problems->setVisible(!lines.isEmpty());
    if (firstBad >= 0)
        Table->setCurrentCell(firstBad, cPattern);
    return lines.isEmpty();
}

void TKvReplyRulesDialog::OkClicked() {
    if (Check())
        accept();
}
