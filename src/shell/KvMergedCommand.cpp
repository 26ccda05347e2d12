/*
 * Builds the merged page when it is first shown and keeps its timeline in step with the ports that
 * are ticked and open. FWanted holds the ticks and outlasts the page, while FSources holds the
 * logs being read now; Tick brings the second in line with the first on each beat of the timer.
 * Show builds the page and starts the beat, Close stops it and lets the sources go. Changes of
 * ticks and of the filter also run through Tick, so sources are added in that one place.
 */
#include "shell/KvMergedCommand.h"

#include "logview/KvLogView.h"
#include "logview/KvMergedView.h"
#include "port/KvComPortObj.h"
#include "shell/KvExtraCaptions.h"

#include <QAction>
#include <QBoxLayout>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>

namespace {
// New lines taken a turn, and time spent placing a filter's lines.
constexpr qsizetype kLinesPerTick = 50000;
// A long log is filtered over many beats of about 8 ms each, so the window still answers input in
// between.
constexpr qint64 kFilterSliceMs = 8;

// Port names are matched without regard to case; this form is the map key for both the open ports
// and FSources.
QString Key(const QString& port) {
    return port.toLower();
}

// "ttyUSB0" for /dev/ttyUSB0, "pts/3" for /dev/pts/3, "lab:7000" for rfc2217://lab:7000.
QString ShortName(const TKvComPortObj* obj) {
    const QString port = obj->Port();
    const QString last = port.section(QLatin1Char('/'), -1);
    if (last.isEmpty())
        return port;
    // Only the success flag of toInt matters. "ttyUSB0" does not parse and stands alone, while the
    // "3" of /dev/pts/3 would say too little, so the last two sections are kept.
    bool number = false;
    last.toInt(&number);
    return number ? port.section(QLatin1Char('/'), -2) : last;
}
} // namespace

TKvMergedCommand::TKvMergedCommand(QObject* parent, THost host)
    : QObject(parent), FHost(std::move(host)) {
    FTimer = new QTimer(this);
    // Twenty beats a second at most, which with kLinesPerTick caps the intake at about a million
    // lines a second. The timer stays idle until Show starts it.
    FTimer->setInterval(50);
    connect(FTimer, &QTimer::timeout, this, [this] { Tick(); });
}

TKvMergedCommand::~TKvMergedCommand() = default;

void TKvMergedCommand::AddTo(QMenu* menu) {
    QAction* a = menu->addAction(TKvExtraLanguage::Instance()->Captions().MergedView);
    a->setObjectName(QStringLiteral("MergedView"));
    connect(a, &QAction::triggered, this, [this] { Show(); });
}

void TKvMergedCommand::Build() {
    const TKvExtraCaptions& c = TKvExtraLanguage::Instance()->Captions();
    // The page has no parent yet: the host takes it in AddPage, and Close deletes it. FPage is a
    // QPointer because the host's window may delete it earlier.
    FPage = new QWidget;
    FPage->setObjectName(c.MergedView);
    auto* col = new QVBoxLayout(FPage);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(2);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(2, 2, 2, 0);
    auto* ports = new QToolButton;
    ports->setObjectName(QStringLiteral("MergedPorts"));
    ports->setText(c.MergedPorts);
    ports->setPopupMode(QToolButton::InstantPopup);
    auto* portsMenu = new QMenu(ports);
    ports->setMenu(portsMenu);
    // The list is filled at each opening, since ports open and close in between.
    connect(portsMenu, &QMenu::aboutToShow, this, [this, portsMenu] { FillPortsMenu(portsMenu); });
    FMode = new QComboBox;
    // The order is fixed: FilterChanged reads index 0 as off, 1 as only and 2 as hide, and the
    // language handler below renames the entries by the same index.
    FMode->addItems({c.FilterOff, c.FilterOnly, c.FilterHide});
    FFilter = new QLineEdit;
    FFilter->setObjectName(QStringLiteral("MergedFilter"));
    FFilter->setPlaceholderText(c.FilterPlaceholder);
    FFilter->setClearButtonEnabled(true);
    FCount = new QLabel;
    FFind = new QLineEdit;
    FFind->setObjectName(QStringLiteral("MergedFind"));
    FFind->setPlaceholderText(c.FindPlaceholder);
    auto* prev = new QToolButton;
    prev->setText(QStringLiteral("▲"));
    prev->setToolTip(c.Previous);
    auto* next = new QToolButton;
    next->setText(QStringLiteral("▼"));
    next->setToolTip(c.Next);
    auto* save = new QToolButton;
    save->setObjectName(QStringLiteral("MergedSaveAs"));
    save->setText(c.SaveAs);
    auto* close = new QToolButton;
    close->setText(QStringLiteral("×"));
    close->setToolTip(c.Close);
    // The text boxes keep room for a word or two in a narrow pane.
    const int room = FPage->fontMetrics().averageCharWidth() * 14;
    FFilter->setMinimumWidth(room);
    FFind->setMinimumWidth(room);
    FMode->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    bar->addWidget(ports);
    bar->addWidget(FMode);
    bar->addWidget(FFilter, 1);
    bar->addWidget(FCount);
    bar->addWidget(FFind, 1);
    bar->addWidget(prev);
    bar->addWidget(next);
    bar->addWidget(save);
    bar->addWidget(close);
    col->addLayout(bar);
    // The view gets a pointer to the timeline, not a copy, so a change to FTimeline has to be
    // followed by Refresh while the page is shown.
    FView = new TKvMergedView(&FTimeline);
    FView->setObjectName(QStringLiteral("MergedLog"));
    if (TKvLogView* look = FHost.LookOf ? FHost.LookOf() : nullptr) {
        FView->SetLogFont(look->font());
        FView->SetColours(look->TextColor(), look->BackgroundColor());
    }
    col->addWidget(FView, 1);
    // The log's own commands, on its menu and keys.
    FView->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* copy = new QAction(c.Copy, FView);
    copy->setObjectName(QStringLiteral("MergedCopy"));
    copy->setShortcut(QKeySequence::Copy);
    // Widget scope keeps the key to the log itself, so Ctrl+C in the filter or find box still
    // copies the text of that box.
    copy->setShortcutContext(Qt::WidgetShortcut);
    auto* all = new QAction(c.SelectAll, FView);
    all->setObjectName(QStringLiteral("MergedSelectAll"));
    all->setShortcut(QKeySequence::SelectAll);
    all->setShortcutContext(Qt::WidgetShortcut);
    auto* saveAs = new QAction(c.SaveAs, FView);
    FView->addActions({copy, all, saveAs});
    connect(copy, &QAction::triggered, FView, [this] { FView->Copy(); });
    connect(all, &QAction::triggered, FView, [this] { FView->SelectAll(); });
    connect(saveAs, &QAction::triggered, this, [this] { SaveAsked(); });
    // Connected only after the entries are in, because adding the first one moves the index from
    // -1 to 0 and would run FilterChanged in a half-built page.
    connect(FMode, &QComboBox::currentIndexChanged, this, [this] { FilterChanged(); });
    connect(FFilter, &QLineEdit::textChanged, this, [this] { FilterChanged(); });
    connect(FFind, &QLineEdit::returnPressed, this, [this] { FindNext(true); });
    connect(prev, &QToolButton::clicked, this, [this] { FindNext(false); });
    connect(next, &QToolButton::clicked, this, [this] { FindNext(true); });
    connect(save, &QToolButton::clicked, this, [this] { SaveAsked(); });
    connect(close, &QToolButton::clicked, this, [this] { Close(); });
    // Captions follow the interface language; the tab takes the page's new name.
    connect(
        TKvExtraLanguage::Instance(), &TKvExtraLanguage::Changed, FPage,
        [this, ports, prev, next, save, close, copy, all, saveAs] {
            // FPage is the context of this connection, so it ends with the page and the captured
            // children are not touched after they are gone.
            const TKvExtraCaptions& c = TKvExtraLanguage::Instance()->Captions();
            copy->setText(c.Copy);
            all->setText(c.SelectAll);
            saveAs->setText(c.SaveAs);
            FPage->setObjectName(c.MergedView);
            ports->setText(c.MergedPorts);
            for (int k = 0; k < 3; ++k)
                FMode->setItemText(k, k == 0 ? c.FilterOff : k == 1 ? c.FilterOnly : c.FilterHide);
            FFilter->setPlaceholderText(c.FilterPlaceholder);
            FFind->setPlaceholderText(c.FindPlaceholder);
            prev->setToolTip(c.Previous);
            next->setToolTip(c.Next);
            save->setText(c.SaveAs);
            close->setToolTip(c.Close);
            // The count label is made from a caption too, and Tick writes it anew.
            Tick();
        });
    for (auto [key, forward] : {std::pair{QKeySequence(Qt::Key_F3), true},
                                std::pair{QKeySequence(Qt::SHIFT | Qt::Key_F3), false}}) {
        auto* s = new QShortcut(key, FPage);
        s->setContext(Qt::WidgetWithChildrenShortcut);
        // A lambda cannot capture a structured binding in C++17, hence the plain copy.
        const bool fw = forward;
        connect(s, &QShortcut::activated, this, [this, fw] { FindNext(fw); });
    }
}

void TKvMergedCommand::Show() {
    if (!FPage)
        Build();
    // This runs at each Show, also for a page that is already in the tabs, so the host has to
    // accept the same page again.
    if (FHost.AddPage)
        FHost.AddPage(FPage);
    FTimer->start();
    Tick();
}

void TKvMergedCommand::Close() {
    FTimer->stop();
    if (!FPage)
        return;
    if (FHost.RemovePage)
        FHost.RemovePage(FPage);
    // The page goes; the ticks stay for the next time it is shown.
    FPage->deleteLater();
    // Close may be running inside a click of the page's own × button, so the page is only deleted
    // later. The pointers are cleared by hand because they would stay set until then, and a Show
    // in between would reuse the dying page.
    FPage.clear();
    FView.clear();
    for (auto& [name, src] : FSources)
        FTimeline.RemoveSource(src.Id);
    FSources.clear();
    // The next page starts with its mode box at off, so the timeline must start unfiltered as
    // well.
    FTimeline.SetFilter(TKvMergedTimeline::Off, nullptr);
}

// Replaces the ticks, dropping empty names and repeats: "COM3", "com3" and "" leave just "COM3".
// An empty list does not close the page, it only takes the sources out.
void TKvMergedCommand::SetPorts(const QStringList& ports) {
    FWanted.clear();
    for (const QString& p : ports)
        if (!p.isEmpty() && !FWanted.contains(p, Qt::CaseInsensitive))
            FWanted << p;
    if (!FWanted.isEmpty())
        Show();
    else
        Tick();
}

// Unlike SetPorts this does not open the page; with no page the tick is just remembered.
void TKvMergedCommand::SetTicked(const QString& port, bool on) {
    const bool has = FWanted.contains(port, Qt::CaseInsensitive);
    if (on && !has)
        FWanted << port;
    else if (!on && has)
        FWanted.removeIf([&](const QString& p) { return Key(p) == Key(port); });
    Tick();
}

void TKvMergedCommand::FillPortsMenu(QMenu* menu) {
    menu->clear();
    QStringList names;
    for (TKvComPortObj* obj : FHost.OpenPorts())
        names << obj->ComportFullName();
    // Ticked ports that are not open are listed too, otherwise they could not be unticked.
    for (const QString& w : FWanted)
        if (!names.contains(w, Qt::CaseInsensitive))
            names << w;
    for (const QString& name : names) {
        QAction* a = menu->addAction(name);
        a->setCheckable(true);
        // Set before toggled is connected, so that filling the menu does not count as a tick by
        // the user.
        a->setChecked(FWanted.contains(name, Qt::CaseInsensitive));
        connect(a, &QAction::toggled, this, [this, name](bool on) { SetTicked(name, on); });
    }
    if (names.isEmpty())
        menu->addAction(TKvExtraLanguage::Instance()->Captions().MergedNoPorts)->setEnabled(false);
}

// One beat, in a fixed order: sources that no longer fit leave, new ones join, new lines are taken
// in, the filter gets its time slice, and the view is refreshed if any of this changed something.
void TKvMergedCommand::Tick() {
    if (!FPage)
        return;
    // The ports ticked and open are the timeline's sources; the others leave it.
    std::map<QString, TKvComPortObj*> open;
    for (TKvComPortObj* obj : FHost.OpenPorts())
        if (FWanted.contains(obj->ComportFullName(), Qt::CaseInsensitive) && obj->LogMemo())
            open[Key(obj->ComportFullName())] = obj;
    bool changed = false;
    for (auto it = FSources.begin(); it != FSources.end();) {
        const auto o = open.find(it->first);
        // The name alone is not enough. A port closed and opened again between two beats has the
        // same key but another log view, so the old source goes here and the new one is added
        // below.
        if (o == open.end() || !it->second.View || it->second.View != o->second->LogMemo()) {
            FTimeline.RemoveSource(it->second.Id);
            it = FSources.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    for (const auto& entry : open)
        if (const QString key = entry.first; !FSources.count(key)) {
            TKvComPortObj* obj = entry.second;
            TKvLogView* view = obj->LogMemo();
            const int id = FTimeline.AddSource(&view->Store(), ShortName(obj));
            FSources[key] = {id, view};
            // A log that goes takes its lines with it before anything is drawn again.
            connect(view, &QObject::destroyed, this, [this, key, id] {
                // This connection stays when the port is unticked. By the time the log goes, the
                // key may be absent or stand for a source with another id, and that one must not
                // be removed.
                const auto it = FSources.find(key);
                if (it == FSources.end() || it->second.Id != id)
                    return;
                FTimeline.RemoveSource(id);
                FSources.erase(it);
                if (FView)
                    FView->Refresh();
            });
            changed = true;
        }
    // Sync stands first on purpose: with "changed" in front, || would skip it on beats where a
    // source came or went.
    changed = FTimeline.Sync(kLinesPerTick) || changed;
    if (!FTimeline.FilterSettled()) {
        QElapsedTimer clock;
        clock.start();
        FTimeline.Step([&] { return clock.elapsed() < kFilterSliceMs; });
        changed = true;
    }
    if (changed && FView)
        FView->Refresh();
    // FCount is a plain pointer into the page, so the QPointer to the view, which lives in the
    // same page, tells whether it may be used.
    if (FView) {
        const TKvExtraCaptions& c = TKvExtraLanguage::Instance()->Captions();
        FCount->setText(FTimeline.FilterMode() == TKvMergedTimeline::Off
                            ? QString()
                            : c.FilterCount.arg(FTimeline.Rows()).arg(FTimeline.Count()));
    }
}

void TKvMergedCommand::FilterChanged() {
    if (!FPage)
        return;
    const int mode = FMode->currentIndex();
    const QString text = FFilter->text();
    // With nothing typed, the only and hide modes count as off, so picking a mode first leaves the
    // log as it is.
    if (mode == 0 || text.isEmpty()) {
        FTimeline.SetFilter(TKvMergedTimeline::Off, nullptr);
    } else {
        FTimeline.SetFilter(mode == 1 ? TKvMergedTimeline::Only : TKvMergedTimeline::Hide,
                            std::make_shared<TKvFindQuery>(text, TKvFindOptions{}));
    }
    Tick();
    // Tick refreshes only when it found something to do. Turning the filter off may leave it
    // nothing, yet the rows differ, so the view is refreshed in any case.
    if (FView)
        FView->Refresh();
}

void TKvMergedCommand::FindNext(bool forward) {
    if (!FView || !FPage || FFind->text().isEmpty())
        return;
    // The search may answer after the page has closed, so the callback holds a guarded pointer to
    // the box. The tint of a failed search stays until a later one succeeds.
    QPointer<QLineEdit> box(FFind);
    FView->Find(std::make_shared<TKvFindQuery>(FFind->text(), TKvFindOptions{}), forward,
                [box](bool found) {
                    if (box)
                        box->setStyleSheet(found ? QString()
                                                 : QStringLiteral("background: #ffb0b0"));
                });
}

void TKvMergedCommand::SaveAsked() {
    if (!FView)
        return;
    const TKvExtraCaptions& c = TKvExtraLanguage::Instance()->Captions();
    const QString file =
        AskFile ? AskFile()
                : QFileDialog::getSaveFileName(FPage, c.SaveTitle, QString(), c.SaveFilter);
    if (file.isEmpty())
        return;
    // The callback gets a copy of the host's function rather than this object, so a late result
    // can still be reported. An empty reason means the file was saved.
    auto log = FHost.Log;
    FView->SaveAs(file, [log, file](const QString& why) {
        if (!why.isEmpty() && log)
            log(TKvExtraLanguage::Instance()->Captions().MergedNotSaved.arg(file, why));
    });
}
