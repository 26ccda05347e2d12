// The line-control group and the reopening of ports whose device returns.
#include "devices/KvLineControlPanel.h"
#include "devices/KvReopen.h"
#include "platform/KvIni.h"
#include "port/KvComPortObj.h"
#include "port/KvLineControl.h"
#include "shell/KvSplitViewForm.h"

#include <QBoxLayout>
#include <QCheckBox>

namespace {
const QString kPref = QStringLiteral("MyPreference");
}

void TSplitViewForm::BuildLineControl(QWidget* page, QBoxLayout* layout) {
    FReopen = std::make_unique<TKvReopen>();
    LineControlPanel = new TKvLineControlPanel(page);
    layout->addWidget(LineControlPanel);
    connect(LineControlPanel->LogChanges, &QCheckBox::toggled, this, [this](bool on) {
        for (TKvPortEntry& e : FKvComPortList)
            e.Obj->LineControl()->LogChanges = on;
    });
    connect(LineControlPanel->Reopen, &QCheckBox::toggled, this,
            [this](bool on) { FReopen->Enabled = on; });
}

void TSplitViewForm::ShowLineControlOf(TKvComPortObj* obj) {
    if (obj)
        obj->LineControl()->LogChanges = LineControlPanel->LogChanges->isChecked();
    LineControlPanel->Bind(obj ? obj->LineControl() : nullptr);
}

void TSplitViewForm::LoadLineOptions(const TKvIniFile& ini) {
    LineControlPanel->LogChanges->setChecked(
        ini.ReadBool(kPref, QStringLiteral("LOGLINECHANGES"), false));
    LineControlPanel->Reopen->setChecked(
        ini.ReadBool(kPref, QStringLiteral("REOPENDEVICES"), false));
}

void TSplitViewForm::SaveLineOptions(TKvIniFile& ini) {
    ini.WriteBool(kPref, QStringLiteral("LOGLINECHANGES"),
                  LineControlPanel->LogChanges->isChecked());
    ini.WriteBool(kPref, QStringLiteral("REOPENDEVICES"), LineControlPanel->Reopen->isChecked());
}

void TSplitViewForm::ReopenReturnedDevices() {
    QList<TKvDeviceIdentity> listed;
    bool anyWaiting = false;
    for (const TKvPortEntry& e : FKvComPortList)
        anyWaiting = anyWaiting || FReopen->Waiting(e.FullName);
    if (!anyWaiting)
        return;
    for (int k = 0; k < ComboBoxEx1->count(); ++k) {
        TKvComPortObj* obj = GetDeciceByFullName(ComboBoxEx1->itemText(k));
        if (obj && !obj->Connected())
            listed << TKvReopen::IdentityOf(obj->ComportFullName(), obj->Port());
    }
    for (const auto& [oldName, newName] : FReopen->Returned(listed))
        ReopenDevice(oldName, newName);
}

void TSplitViewForm::ReopenDevice(const QString& oldName, const QString& newName) {
    TKvComPortObj* was = GetDeciceByFullName(oldName);
    TKvComPortObj* obj = GetDeciceByFullName(newName);
    if (!was || !obj)
        return;
    if (was != obj) {
        // Another name for the same adapter: it takes the old port's settings.
        TKvComPortObjPara para = was->GetConfiguration();
        para.ComportFullName = obj->ComportFullName();
        para.Port = obj->Port();
        para.LogMemo = obj->LogMemo();
        para.BaudRate =
            was->BaudRate() >= 1 && was->BaudRate() <= 15 ? was->BaudRate() : was->CustomBaudRate();
        obj->KvComPortObjInit(para);
        obj->SetDtr(was->Dtr());
        obj->SetRts(was->Rts());
        obj->SetHexModeFormatCount(was->HexModeFormatCount());
        obj->SetCompatibleUnicode(was->CompatibleUnicode());
    }
    const int at = ComboBoxEx1->findText(newName, Qt::MatchFixedString);
    if (at < 0)
        return;
    {
        const QSignalBlocker block(ComboBoxEx1);
        ComboBoxEx1->setCurrentIndex(at);
    }
    MultiComportProcess(newName);
    OpenDevice(newName);
    if (obj->Connected())
        obj->Log(QStringLiteral("Device ") + newName + QStringLiteral(" Was Reopened."));
    MultiComportProcess(ComboBoxEx1->currentText());
}
