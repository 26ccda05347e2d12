// The line-control group and the reopening of ports whose device returns.
#include "devices/KvLineControlPanel.h"
#include "devices/KvNetRetry.h"
#include "devices/KvNetworkPortsDialog.h"
#include "devices/KvReopen.h"
#include "net/KvNetLink.h"
#include "platform/KvDeviceEnum.h"
#include "platform/KvIni.h"
#include "port/KvComPortObj.h"
#include "port/KvLineControl.h"
#include "shell/KvSplitViewForm.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QPushButton>

namespace {
const QString kPref = QStringLiteral("MyPreference");
const QString kNet = QStringLiteral("NetworkPorts");
} // namespace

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

void TSplitViewForm::LoadExtraOptions(const TKvIniFile& ini) {
    LineControlPanel->LogChanges->setChecked(
        ini.ReadBool(kPref, QStringLiteral("LOGLINECHANGES"), false));
    LineControlPanel->Reopen->setChecked(
        ini.ReadBool(kPref, QStringLiteral("REOPENDEVICES"), false));
    QStringList urls;
    for (int k = 1; k <= 999; ++k) {
        const QString url = ini.ReadString(kNet, QStringLiteral("Port%1").arg(k), QString());
        if (url.isEmpty())
            break;
        if (TKvNetAddress::Parse(url))
            urls << url;
    }
    KvSetNetworkPorts(urls);
}

void TSplitViewForm::SaveExtraOptions(TKvIniFile& ini) {
    ini.WriteBool(kPref, QStringLiteral("LOGLINECHANGES"),
                  LineControlPanel->LogChanges->isChecked());
    ini.WriteBool(kPref, QStringLiteral("REOPENDEVICES"), LineControlPanel->Reopen->isChecked());
    ini.EraseSection(kNet);
    const QStringList urls = KvNetworkPorts();
    for (int k = 0; k < urls.size(); ++k)
        ini.WriteString(kNet, QStringLiteral("Port%1").arg(k + 1), urls[k]);
}

void TSplitViewForm::ApplyExtraLanguage() {
    LineControlPanel->SetLanguage(UILanguage);
    NetworkPortsButton->setText(NetworkPortsCaption(UILanguage));
}

void TSplitViewForm::BuildNetworkPorts(QWidget* parent, QBoxLayout* row) {
    NetworkPortsButton = new QPushButton(NetworkPortsCaption(UILanguage), parent);
    NetworkPortsButton->setObjectName(QStringLiteral("ButtonNetworkPorts"));
    row->addWidget(NetworkPortsButton);
    connect(NetworkPortsButton, &QPushButton::clicked, this, [this] { NetworkPortsClick(); });
    FNetRetry = std::make_unique<TKvNetRetry>();
    FNetRetry->OnReachable = [this](const QString& url) {
        const QString name = KvNetworkPortName(url);
        for (const auto& [oldName, newName] : FReopen->Returned({{name, url, {}, {}}}))
            ReopenDevice(oldName, newName);
        // A server that went again before the open keeps the port waiting.
        if (TKvComPortObj* obj = GetDeciceByFullName(name); obj && !obj->Connected()) {
            FReopen->Opened(TKvReopen::IdentityOf(name, url));
            FReopen->Lost(name);
        }
        UpdateNetRetry();
    };
}

void TSplitViewForm::NetworkPortsClick() {
    QStringList urls = KvNetworkPorts();
    bool ok;
    if (AskNetworkPorts) {
        ok = AskNetworkPorts(urls);
    } else {
        TKvNetworkPortsDialog dlg(urls, UILanguage, this);
        ok = dlg.exec() == QDialog::Accepted;
        urls = dlg.Urls();
    }
    if (!ok)
        return;
    KvSetNetworkPorts(urls);
    Button4Click();
}

void TSplitViewForm::UpdateNetRetry() {
    QStringList urls;
    for (const TKvPortEntry& e : FKvComPortList)
        if (KvIsNetworkPort(e.Obj->Port()) && FReopen->Waiting(e.FullName))
            urls << e.Obj->Port();
    FNetRetry->SetWaiting(urls);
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
