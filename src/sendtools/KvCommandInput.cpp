#include "sendtools/KvCommandInput.h"

#include "formats/KvIni.h"
#include "shell/KvExtraCaptions.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

namespace {
// Indexed by the row of the ending box. The order must match both the enum values, since Attach
// casts Ending() to a row, and the names in Retranslate.
constexpr TKvCommandHistory::TEnding kEndings[] = {TKvCommandHistory::ecCR, TKvCommandHistory::ecLF,
                                                   TKvCommandHistory::ecCRLF,
                                                   TKvCommandHistory::ecNone};

// A key that types into a line: text, Enter or Backspace, with no Ctrl,
// Alt or Meta (those stay the log view's: Ctrl+C copies and interrupts).
bool TypingKey(const QKeyEvent* k) {
    if (k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter || k->key() == Qt::Key_Backspace)
        return true;
    // Arrow and function keys carry no text, while Tab and Escape give characters below 0x20, so
    // they all stay with the view.
    const QString text = k->text();
    return !text.isEmpty() && text.at(0).unicode() >= 0x20 && text.at(0).unicode() != 0x7F;
}
} // namespace

TKvCommandInput::TKvCommandInput(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CommandInput"));
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(2, 2, 2, 2);
    FEdit = new QLineEdit(this);
    FEdit->setObjectName(QStringLiteral("CommandEdit"));
    FSearchLabel = new QLabel(this);
    FSearch = new QLineEdit(this);
    FSearch->setObjectName(QStringLiteral("CommandSearch"));
    FEndingBox = new QComboBox(this);
    FEndingBox->setObjectName(QStringLiteral("CommandEnding"));
    FEndingBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    for (int k = 0; k < 4; ++k)
        FEndingBox->addItem(QString());
    FTargetsButton = new QToolButton(this);
    FTargetsButton->setObjectName(QStringLiteral("CommandTargets"));
    FTargetsButton->setPopupMode(QToolButton::InstantPopup);
    auto* targets = new QMenu(FTargetsButton);
    FTargetsButton->setMenu(targets);
    connect(targets, &QMenu::aboutToShow, this, [this] { FillTargetsMenu(); });
    lay->addWidget(FEdit, 1);
    lay->addWidget(FSearchLabel);
    lay->addWidget(FSearch, 1);
    lay->addWidget(FEndingBox);
    lay->addWidget(FTargetsButton);
    FSearchLabel->hide();
    FSearch->hide();
    FEdit->installEventFilter(this);
    FSearch->installEventFilter(this);
    setFocusProxy(FEdit);

    connect(FEdit, &QLineEdit::returnPressed, this, [this] { SendLine(); });
    connect(FEdit, &QLineEdit::textEdited, this, [this] { FHistory.EndWalk(); });
    connect(FSearch, &QLineEdit::textEdited, this, [this] { SearchFrom(-1); });
    connect(FSearch, &QLineEdit::returnPressed, this, [this] { EndSearch(true); });
    connect(FEndingBox, &QComboBox::activated, this, [this](int index) {
        FHistory.SetEnding(kEndings[index]);
        Store();
    });
    connect(TKvExtraLanguage::Instance(), &TKvExtraLanguage::Changed, this,
            [this] { Retranslate(); });
    Retranslate();
    Attach(QString());
}

void TKvCommandInput::Retranslate() {
    const TKvExtraCaptions& c = TKvExtraLanguage::Instance()->Captions();
    FEdit->setPlaceholderText(c.CommandPlaceholder);
    FSearchLabel->setText(c.CommandSearch);
    FEndingBox->setToolTip(c.CommandEndingTip);
    const QString names[] = {QStringLiteral("CR"), QStringLiteral("LF"), QStringLiteral("CR LF"),
                             c.CommandEndingNone};
    for (int k = 0; k < 4; ++k)
        FEndingBox->setItemText(k, names[k]);
    FTargetsButton->setToolTip(c.SendTargetsTip);
    ShowTargets();
}

void TKvCommandInput::ShowTargets() {
    const TKvExtraCaptions& c = TKvExtraLanguage::Instance()->Captions();
    const qsizetype n = FTargets.TickedPorts().size();
    FTargetsButton->setText(n == 0 ? c.SendTargetsShown : c.SendTargetsSeveral.arg(n));
}

void TKvCommandInput::FillTargetsMenu() {
    const TKvExtraCaptions& c = TKvExtraLanguage::Instance()->Captions();
    QMenu* menu = FTargetsButton->menu();
    menu->clear();
    FTargets.SetPorts(OpenPorts ? OpenPorts() : QStringList());
    QAction* shown = menu->addAction(c.SendTargetsOnlyShown);
    shown->setObjectName(QStringLiteral("TargetShown"));
    shown->setCheckable(true);
    shown->setChecked(!FTargets.Several());
    connect(shown, &QAction::triggered, this, [this] {
        FTargets.UntickAll();
        ShowTargets();
    });
    menu->addSeparator();
    for (const QString& port : FTargets.Ports()) {
        QAction* a = menu->addAction(port);
        a->setCheckable(true);
        a->setChecked(FTargets.Ticked(port));
        connect(a, &QAction::toggled, this, [this, port](bool on) {
            FTargets.SetTicked(port, on);
            ShowTargets();
        });
    }
    ShowTargets();
}

void TKvCommandInput::Attach(const QString& fileName) {
    // Attaching the same file again keeps the typed text and the walk. An empty name goes on,
    // which the constructor needs to start out disabled.
    if (fileName == FFileName && !fileName.isEmpty())
        return;
    // Must come before the history is replaced, as an open search holds an index into the old
    // entries.
    EndSearch(false);
    FFileName = fileName;
    FSaveFailed = false;
    // Starts from a fresh history because Load leaves values alone that the file lacks; the
    // previous port's lines would otherwise carry over.
    FHistory = TKvCommandHistory();
    if (!fileName.isEmpty())
        FHistory.Load(fileName);
    FEdit->clear();
    FEndingBox->setCurrentIndex(int(FHistory.Ending()));
    setEnabled(!fileName.isEmpty());
}

void TKvCommandInput::Watch(QWidget* view) {
    view->installEventFilter(this);
}

bool TKvCommandInput::FocusInSearch() {
    const QWidget* w = QApplication::focusWidget();
    return w && w->objectName() == QLatin1String("CommandSearch") &&
           qobject_cast<TKvCommandInput*>(w->parentWidget());
}

void TKvCommandInput::SendLine() {
    if (FFileName.isEmpty() || !OnSend)
        return;
    const QString line = FEdit->text();
    // Ports closed since they were ticked are not sent to.
    FTargets.SetPorts(OpenPorts ? OpenPorts() : QStringList());
    ShowTargets();
    if (FTargets.Several() && OnSendTo) {
        const QStringList missed = FTargets.Send(
            line,
            [this](const QString& port) {
                // The port shown has its ending in the box; the others in their files.
                TKvCommandHistory other;
                const QString file = FileOfPort ? FileOfPort(port) : QString();
                if (file == FFileName)
                    return TKvCommandHistory::EndingChars(FHistory.Ending());
                if (!file.isEmpty())
                    other.Load(file);
                return TKvCommandHistory::EndingChars(other.Ending());
            },
            OnSendTo);
        if (!missed.isEmpty() && OnNotSent)
            OnNotSent(missed);
        if (missed.size() == FTargets.TickedPorts().size())
            return;
    } else if (!OnSend(line, TKvCommandHistory::EndingChars(FHistory.Ending()))) {
        return;
    }
    FHistory.Add(line);
    FEdit->clear();
    Store();
}

void TKvCommandInput::Store() {
    if (FFileName.isEmpty())
        return;
    try {
        FHistory.Save(FFileName);
        FSaveFailed = false;
    } catch (const EKvIniError& e) {
        // FSaveFailed holds back further reports until a save works or another file is attached.
        if (!FSaveFailed && OnSaveFailed)
            OnSaveFailed(e.message());
        FSaveFailed = true;
    }
}

void TKvCommandInput::StartSearch() {
    // isHidden tells whether the field itself was hidden, so the test also holds while a parent
    // window is not shown.
    if (!FSearch->isHidden()) {
        // Again: the next older match.
        SearchFrom(FFound);
        return;
    }
    FBeforeSearch = FEdit->text();
    FFound = -1;
    FSearchLabel->show();
    FSearch->show();
    FSearch->setText(FBeforeSearch);
    FSearch->setFocus(Qt::ShortcutFocusReason);
    // The setText above emits no textEdited, so the first search has to be started by hand.
    SearchFrom(-1);
}

void TKvCommandInput::SearchFrom(int before) {
    // An empty query is contained in every entry, so it finds the nearest older one. With no match
    // FFound stays, and the next Ctrl+R searches from the same place.
    const int found = FHistory.Search(FSearch->text(), before);
    if (found >= 0) {
        FFound = found;
        FEdit->setText(FHistory.Entries().at(found));
    }
    // A query nothing matches keeps the last match in view.
    QPalette p = FSearch->palette();
    p.setColor(QPalette::Text, found >= 0 || FSearch->text().isEmpty()
                                   ? palette().color(QPalette::Text)
                                   : QColor(Qt::red));
    FSearch->setPalette(p);
}

// With keep the match stays in the line for editing or sending; without it the text from before
// the search returns. Nothing happens when no search is open, so callers need not check.
void TKvCommandInput::EndSearch(bool keep) {
    if (FSearch->isHidden())
        return;
    if (!keep)
        FEdit->setText(FBeforeSearch);
    FSearchLabel->hide();
    FSearch->hide();
    FHistory.EndWalk();
    FEdit->setFocus(Qt::OtherFocusReason);
}

bool TKvCommandInput::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, e);
    auto* k = static_cast<QKeyEvent*>(e);
    // The keypad flag is masked out, but Shift or Alt together with Ctrl+R does not count.
    const bool ctrlR =
        k->key() == Qt::Key_R && (k->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
    if (watched == FEdit) {
        QString line;
        // When Older has nothing to give, the key goes on to the line edit unchanged.
        if (k->key() == Qt::Key_Up && FHistory.Older(FEdit->text(), line)) {
            FEdit->setText(line);
            return true;
        }
        if (k->key() == Qt::Key_Down && FHistory.Newer(line)) {
            FEdit->setText(line);
            return true;
        }
        if (ctrlR) {
            StartSearch();
            return true;
        }
        return false;
    }
    if (watched == FSearch) {
        if (ctrlR) {
            StartSearch();
            return true;
        }
        if (k->key() == Qt::Key_Escape) {
            EndSearch(false);
            return true;
        }
        // The key only closes the search and is used up; the next Up starts a walk at the newest
        // entry, with the match as the draft.
        if (k->key() == Qt::Key_Up || k->key() == Qt::Key_Down) {
            EndSearch(true);
            return true;
        }
        return false;
    }
    // A watched log view: what is typed there goes into the line.
    if (!isEnabled() || !TypingKey(k))
        return false;
    // Closes the search first, so the key is added to the match now in the line and not to the
    // query.
    EndSearch(true);
    FEdit->setFocus(Qt::OtherFocusReason);
    // The line edit gets its own copy, delivered at once and passing this filter again as a key
    // for FEdit. Enter typed in the view thus sends the line, and returning true keeps the key
    // from the view.
    QKeyEvent copy(k->type(), k->key(), k->modifiers(), k->text(), k->isAutoRepeat(),
                   ushort(k->count()));
    QApplication::sendEvent(FEdit, &copy);
    return true;
}
