/*
 * Edits, stores and applies highlight rules for the attached log views. One rule set serves them
 * all: Attach gives each view two hooks that consult it, and Load or Set replaces it and asks the
 * live views to repaint. The dialog works on copies held in its table; when accepted, its whole
 * list goes to Set, which puts it in force and then saves it. The two callbacks supply the
 * settings file's path and report a failed save.
 */
#include "shell/KvHighlightCommand.h"

#include "formats/KvIni.h"
#include "logview/KvLogView.h"
#include "shell/KvExtraCaptions.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
const QString kCommandName = QStringLiteral("HighlightRules");
// Column indices in the order of the header labels. hCount is 7, the number of columns, so a new
// column goes before it and needs a label at the same place.
enum { hOn, hPattern, hRegex, hCase, hWholeLine, hText, hBack, hCount };

// Colours offered in the lists; any other is typed as #RRGGBB.
const char* const kColourChoices[] = {"#d32f2f", "#e69500", "#2e9d3a", "#1e6fd9", "#9c27b0",
                                      "#00897b", "#757575", "#ffeb3b", "#ffcdd2", "#c8e6c9"};

QComboBox* ColourBox(QWidget* parent, int64_t colour) {
    const TKvExtraCaptions& c = TKvExtraLanguage::Instance()->Captions();
    auto* box = new QComboBox(parent);
    // Editable, so that setCurrentText below can show a colour that is not in the list.
    box->setEditable(true);
    box->addItem(c.NoColour);
    for (const char* name : kColourChoices) {
        const QColor col = QColor::fromString(QLatin1String(name));
        QPixmap swatch(12, 12);
        swatch.fill(col);
        box->addItem(QIcon(swatch), QLatin1String(name));
    }
    // A negative value means no colour, the first entry; 0 takes the other branch and counts as a
    // colour.
    if (colour < 0)
        box->setCurrentIndex(0);
    else
        box->setCurrentText(TKvHighlightRules::ColourName(colour));
    return box;
}

QTableWidgetItem* CheckItem(bool on) {
    auto* item = new QTableWidgetItem;
    // Without the editable flag the cell offers its check box but no text editor.
    item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    return item;
}
} // namespace

TKvHighlightDialog::TKvHighlightDialog(QWidget* parent, const std::vector<TKvHighlightRule>& rules)
    : QDialog(parent) {
    const TKvExtraCaptions& c = TKvExtraLanguage::Instance()->Captions();
    setObjectName(QStringLiteral("HighlightRulesDialog"));
    setWindowTitle(c.HighlightTitle);
    auto* lay = new QVBoxLayout(this);
    FTable = new QTableWidget(0, hCount, this);
    FTable->setHorizontalHeaderLabels({c.RuleOn, c.RulePattern, c.KindRegex, c.MatchCase,
                                       c.RuleWholeLine, c.TextColour, c.BackColour});
    FTable->horizontalHeader()->setSectionResizeMode(hPattern, QHeaderView::Stretch);
    FTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    lay->addWidget(FTable);
    FProblem = new QLabel(this);
    FProblem->setObjectName(QStringLiteral("Problems"));
    FProblem->setWordWrap(true);
    FProblem->setStyleSheet(QStringLiteral("color: #c00000"));
    FProblem->hide();
    lay->addWidget(FProblem);
    auto* row = new QHBoxLayout;
    auto* add = new QPushButton(c.Add, this);
    auto* remove = new QPushButton(c.Remove, this);
    auto* ok = new QPushButton(c.Ok, this);
    auto* cancel = new QPushButton(c.Cancel, this);
    ok->setDefault(true);
    row->addWidget(add);
    row->addWidget(remove);
    row->addStretch(1);
    row->addWidget(ok);
    row->addWidget(cancel);
    lay->addLayout(row);
    connect(add, &QPushButton::clicked, this, [this] {
        TKvHighlightRule r;
        // The same number as the first colour in the list, #d32f2f, so a new rule starts with a
        // text colour.
        r.Text = 0xD32F2F;
        AddRow(r);
        FTable->setCurrentCell(FTable->rowCount() - 1, hPattern);
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        if (FTable->currentRow() >= 0)
            FTable->removeRow(FTable->currentRow());
    });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    for (const TKvHighlightRule& r : rules)
        AddRow(r);
    resize(820, 320);
}

void TKvHighlightDialog::AddRow(const TKvHighlightRule& r) {
    const int row = FTable->rowCount();
    FTable->insertRow(row);
    FTable->setItem(row, hOn, CheckItem(r.Enabled));
    FTable->setItem(row, hPattern, new QTableWidgetItem(r.Pattern));
    FTable->setItem(row, hRegex, CheckItem(r.Regex));
    FTable->setItem(row, hCase, CheckItem(r.CaseSensitive));
    FTable->setItem(row, hWholeLine, CheckItem(r.WholeLine));
    FTable->setCellWidget(row, hText, ColourBox(FTable, r.Text));
    FTable->setCellWidget(row, hBack, ColourBox(FTable, r.Background));
}

// Reads the table as it stands, disabled and faulty rows included, so the result has one rule per
// row in the same order; done relies on this for its row numbers.
std::vector<TKvHighlightRule> TKvHighlightDialog::Rules() const {
    std::vector<TKvHighlightRule> rules;
    for (int row = 0; row < FTable->rowCount(); ++row) {
        const auto checked = [&](int col) {
            const QTableWidgetItem* item = FTable->item(row, col);
            return item && item->checkState() == Qt::Checked;
        };
        const auto colour = [&](int col) {
            const auto* box = qobject_cast<const QComboBox*>(FTable->cellWidget(row, col));
            // The text is read rather than the index, because a typed colour need not have an
            // entry in the list.
            return box ? TKvHighlightRules::ColourOf(box->currentText().trimmed())
                       : TKvHighlightRule::kNoColour;
        };
        TKvHighlightRule r;
        const QTableWidgetItem* pattern = FTable->item(row, hPattern);
        r.Pattern = pattern ? pattern->text() : QString();
        r.Enabled = checked(hOn);
        r.Regex = checked(hRegex);
        r.CaseSensitive = checked(hCase);
        r.WholeLine = checked(hWholeLine);
        r.Text = colour(hText);
        r.Background = colour(hBack);
        rules.push_back(std::move(r));
    }
    return rules;
}

// Accept and reject both end here. Returning without the base call keeps the dialog open and
// accepted unsent, so faulty rules do not reach the command.
void TKvHighlightDialog::done(int result) {
    if (result == QDialog::Accepted) {
        // A rule the user left on must be able to match: say which cannot.
        const TKvExtraCaptions& c = TKvExtraLanguage::Instance()->Captions();
        const std::vector<TKvHighlightRule> rules = Rules();
        QStringList lines;
        for (size_t i = 0; i < rules.size(); ++i) {
            // A rule that is off may be empty or unfinished and is still kept.
            if (!rules[i].Enabled)
                continue;
            const QString why =
                rules[i].Pattern.isEmpty() ? c.RuleEmpty : TKvHighlightRules::ProblemOf(rules[i]);
            // Rows count from 1 and include those switched off: index 2 is reported as row 3.
            if (!why.isEmpty())
                lines << c.RuleProblem.arg(i + 1).arg(why);
        }
        if (!lines.isEmpty()) {
            FProblem->setText(lines.join(QLatin1Char('\n')));
            FProblem->show();
            return;
        }
    }
    QDialog::done(result);
}

TKvHighlightCommand::TKvHighlightCommand(QObject* parent, std::function<QString()> configFile,
                                         std::function<void(const QString&)> say)
    : QObject(parent), FConfigFile(std::move(configFile)), FSay(std::move(say)) {}

void TKvHighlightCommand::Load() {
    FRules.Load(FConfigFile());
    // Entries of destroyed views are null until the next Attach drops them.
    for (const QPointer<TKvLogView>& v : FViews)
        if (v)
            v->viewport()->update();
}

void TKvHighlightCommand::Attach(TKvLogView* view) {
    if (!view)
        return;
    std::erase_if(FViews, [](const QPointer<TKvLogView>& v) { return v.isNull(); });
    FViews.emplace_back(view);
    // The hooks read FRules when called, so new rules need no second Attach. They hold a bare
    // pointer to this command, which must therefore outlive their use.
    view->LineColours = [this](QStringView text, std::vector<TKvHighlightSpan>& out) {
        FRules.Apply(text, out);
    };
    view->MarkedLine = [this](QStringView line) { return FRules.Marks(line); };
}

void TKvHighlightCommand::AddTo(QMenu* menu, QWidget* dialogParent) {
    if (!menu)
        return;
    // actions() returns a separate list, so the loop can delete an entry, which also takes it out
    // of the menu.
    for (QAction* a : menu->actions())
        if (a->objectName() == kCommandName)
            delete a;
    QAction* a = menu->addAction(TKvExtraLanguage::Instance()->Captions().HighlightRules);
    a->setObjectName(kCommandName);
    // The menu entry may outlast the widget; the guarded pointer then gives Edit a null parent.
    QPointer<QWidget> parent(dialogParent);
    connect(a, &QAction::triggered, this, [this, parent] { Edit(parent); });
}

TKvHighlightDialog* TKvHighlightCommand::Edit(QWidget* dialogParent) {
    // One dialog at a time: asked again, the open one comes forward.
    if (FDialog) {
        FDialog->raise();
        FDialog->activateWindow();
        return FDialog;
    }
    auto* dialog = new TKvHighlightDialog(dialogParent, FRules.Rules());
    // Closing destroys the dialog, but only once control is back in the event loop, so the
    // accepted handler can still read its table. A caller must not use the returned pointer beyond
    // that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    FDialog = dialog;
    connect(dialog, &QDialog::accepted, this, [this, dialog] { Set(dialog->Rules()); });
    dialog->open();
    return dialog;
}

void TKvHighlightCommand::Set(std::vector<TKvHighlightRule> rules) {
    FRules.SetRules(std::move(rules));
    for (const QPointer<TKvLogView>& v : FViews)
        if (v)
            v->viewport()->update();
    // The rules are in force before the save, so a failed save still leaves them for this session.
    // Only EKvIniError is caught; another exception would pass to the caller.
    try {
        FRules.Save(FConfigFile());
    } catch (const EKvIniError& e) {
        if (FSay)
            FSay(TKvExtraLanguage::Instance()->Captions().HighlightNotSaved.arg(e.described()));
    }
}
