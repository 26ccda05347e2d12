// Keys of the port's log view. The view shows what the device sent and stays
// read-only: typed lines go through the command input, which the window
// hands the typing keys; only Ctrl+C reaches the device from here.
#include "port/KvComPortObj.h"

#include <QPointer>

void TKvComPortObj::InstallKeyHandlers() {
    TKvLogView* view = FLogMemo.data();
    if (!view)
        return;
    // The view may outlive this port object (the main log view does), and may
    // pass to another port; only its present port acts on its keys.
    QPointer<TKvComPortObj> self(this);
    view->OnKeyDown = [self, view](int& key, Qt::KeyboardModifiers mods) {
        if (self && self->LogMemo() == view)
            self->LogMemoKeyDown(key, mods);
    };
}

void TKvComPortObj::LogMemoKeyDown(int& key, Qt::KeyboardModifiers mods) {
    // Ctrl+C interrupts the device, and the view copies its selection as well.
    const Qt::KeyboardModifiers held = mods & ~Qt::KeypadModifier;
    if (key == Qt::Key_C && held == Qt::ControlModifier && Connected()) {
        const uint8_t interrupt = 0x03;
        VeskComSendBuffer(&interrupt, 1);
    }
}
