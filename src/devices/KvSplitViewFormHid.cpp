// HID devices of the main window.
#include "shell/KvSplitViewForm.h"

void TSplitViewForm::CreateHidController() {}

TKvHidDevice* TSplitViewForm::CheckHID(const QString&) {
    return nullptr;
}

void TSplitViewForm::HIDWrite(TKvHidDevice*, const QByteArray&) {}
