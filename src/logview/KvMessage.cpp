/*
 * Shows an information box, or hands its caption and text to an installed hook, which then
 * replaces the box entirely.
 */
#include "logview/KvMessage.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

namespace {
TKvMessageHook& Hook() {
    static TKvMessageHook hook;
    return hook;
}

QWidget* MainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isWindow() && w->isVisible() && !w->parentWidget() && w->inherits("QMainWindow"))
            return w;
    return QApplication::activeWindow();
}
} // namespace

void KvShowInformation(const QString& caption, const QString& text) {
    if (Hook()) {
        Hook()(caption, text);
        return;
    }
    QMessageBox::information(MainWindow(), caption, text, QMessageBox::Ok);
}

TKvMessageHook KvSetMessageHook(TKvMessageHook hook) {
    // The old hook is moved out before the slot is overwritten, so a caller can put it back later.
    TKvMessageHook old = std::move(Hook());
    Hook() = std::move(hook);
    return old;
}
