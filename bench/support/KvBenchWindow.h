// The main window as the benchmarks drive it: shown the way a user starts it,
// and a listed pseudo-terminal opened through the device list and the button.
#pragma once

#include "port/KvComPortObj.h"
#include "shell/KvSplitViewForm.h"

#include <QString>

inline void KvShowBenchWindow(TSplitViewForm& form) {
    form.FormCreate();
    form.CheckBox1->setChecked(false);
    form.resize(1280, 800);
    form.show();
}

// The port object of the opened device; null when it did not open.
inline TKvComPortObj* KvOpenListedPty(TSplitViewForm& form, const QString& path) {
    const int at = form.ComboBoxEx1->findText(QStringLiteral("Virtual Serial Port (") + path +
                                              QLatin1Char(')'));
    form.ComboBoxEx1->setCurrentIndex(at);
    form.ComboBoxEx1Change();
    form.Button2Click();
    TKvComPortObj* obj = form.GetDeciceByFullName(form.ComboBoxEx1->currentText());
    return obj && obj->Connected() ? obj : nullptr;
}
