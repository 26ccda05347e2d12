/*
 * Gives a log view its context menu and writes the log to a file. Of() attaches one menu object to
 * a view as its child, and the view's OnContextMenu then leads to Popup(), which builds a fresh
 * menu each time so that captions and enabled states are current. The owner can steer it through
 * hooks: OnBuild adds entries, OnClear replaces clearing, and AskFileName replaces the file
 * dialog.
 */
#include "shell/KvLogMenu.h"

#include "formats/KvCodePage.h"
#include "formats/KvSaveFile.h"
#include "logmodel/KvStyledText.h"
#include "logview/KvLogView.h"
#include "logview/KvMessage.h"
#include "shell/KvExtraCaptions.h"
#include "shell/KvFindBar.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QSaveFile>

namespace {
// Lines gathered before each encoding and write.
constexpr qsizetype kSaveBatchChars = 1024 * 1024;
} // namespace

TKvLogMenu* TKvLogMenu::Of(TKvLogView* view) {
    if (!view)
        return nullptr;
    // The view's own children serve as the register: the menu object is found again by type, and
    // it is destroyed with the view.
    if (auto* menu = view->findChild<TKvLogMenu*>(QString(), Qt::FindDirectChildrenOnly))
        return menu;
    return new TKvLogMenu(view);
}

TKvLogMenu::TKvLogMenu(TKvLogView* view) : QObject(view), FView(view) {
    view->OnContextMenu = [this](const QPoint& p) { Popup(p); };
}

std::unique_ptr<QMenu> TKvLogMenu::Build() {
    const TKvExtraCaptions& c = TKvExtraLanguage::Instance()->Captions();
    auto menu = std::make_unique<QMenu>(FView.data());
    auto add = [&](const QString& caption, const char* name, void (TKvLogMenu::*slot)()) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    add(c.Copy, "Copy", &TKvLogMenu::Copy)->setEnabled(FView && FView->HasSelection());
    add(c.SelectAll, "SelectAll", &TKvLogMenu::SelectAll);
    menu->addSeparator();
    // The bar goes under the view: a view on no page has none.
    add(c.Find, "Find", &TKvLogMenu::Find)->setEnabled(FView && FView->parentWidget());
    QAction* save = menu->addAction(c.SaveAs);
    save->setObjectName(QStringLiteral("SaveAs"));
    connect(save, &QAction::triggered, this, [this] { SaveAs(); });
    menu->addSeparator();
    add(c.Clear, "Clear", &TKvLogMenu::Clear);
    // Called last, so the hook sees the finished menu and its entries go below Clear.
    if (OnBuild)
        OnBuild(menu.get());
    return menu;
}

void TKvLogMenu::Popup(const QPoint& globalPos) {
    std::unique_ptr<QMenu> menu = Build();
    // exec() returns once the menu has closed, and only then is the menu freed.
    menu->exec(globalPos);
}

void TKvLogMenu::Copy() {
    if (FView)
        FView->Copy();
}

void TKvLogMenu::SelectAll() {
    if (FView)
        FView->SelectAll();
}

void TKvLogMenu::Find() {
    if (TKvFindBar* bar = TKvFindBar::Of(FView))
        bar->Open();
}

void TKvLogMenu::Clear() {
    // With the hook set the view is not cleared here; that is left to the hook.
    if (OnClear)
        OnClear();
    else if (FView)
        FView->Clear();
}

bool TKvLogMenu::SaveAs() {
    if (!FView)
        return false;
    const TKvExtraCaptions& c = TKvExtraLanguage::Instance()->Captions();
    const QString suggested =
        QDir(SaveFolder.isEmpty() ? QDir::homePath() : SaveFolder)
            .filePath(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")) +
                      QStringLiteral(".log"));
    const QString path =
        AskFileName ? AskFileName(suggested)
                    : QFileDialog::getSaveFileName(FView, c.SaveTitle, suggested, c.SaveFilter);
    // An empty path means the user cancelled: false, but with no message.
    if (path.isEmpty())
        return false;
    QString error;
    if (SaveTo(path, &error))
        return true;
    KvShowInformation(c.SaveTitle, c.SaveFailed.arg(QDir::toNativeSeparators(path), error));
    return false;
}

bool TKvLogMenu::SaveTo(const QString& path, QString* error) const {
    if (!FView)
        return false;
    const TKvLineStore& s = FView->Store();
    // QSaveFile writes to a temporary file and replaces the target on commit(), so a failed save
    // leaves an existing log as it was.
    QSaveFile f(path);
    auto fail = [&] {
        // The reason is taken before cancelWriting(), which may change the file's error state.
        if (error)
            *error = f.errorString();
        f.cancelWriting();
        return false;
    };
    if (!f.open(QIODevice::WriteOnly))
        return fail();
    // Lines in batches: a log of any size is written without a copy of it.
    QString batch;
    const qsizetype segs = s.SegmentCount();
    // The line break goes before every segment but the first, so "a" and "b" become "a\r\nb" with
    // none at the end. An empty log skips the loop and gives an empty file.
    for (qsizetype i = 0; i < segs; ++i) {
        if (i > 0)
            batch += u"\r\n";
        batch += FView->KeepCodes() ? KvLineWithCodes(s, i) : s.Line(i);
        // The last segment forces a write, whatever the batch's size; without that the tail of the
        // log would be lost.
        if (batch.size() >= kSaveBatchChars || i + 1 == segs) {
            const QByteArray bytes = KvAnsiEncode(batch);
            // A short write or a failed flush is a failure, which commit() alone misses.
            if (!KvWriteAll(f, bytes.constData(), bytes.size()))
                return fail();
            // Unlike clear(), resize(0) keeps the buffer for the next batch.
            batch.resize(0);
        }
    }
    if (!f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}
