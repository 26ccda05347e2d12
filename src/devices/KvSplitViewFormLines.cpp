// The line-control group and the reopening of ports whose device returns.
#include "devices/KvLineControlPanel.h"
#include "devices/KvNetRetry.h"
#include "devices/KvNetworkPortsDialog.h"
#include "devices/KvReopen.h"
#include "formats/KvIni.h"
#include "net/KvNetLink.h"
#include "platform/KvDeviceEnum.h"
#include "port/KvComPortObj.h"
#include "port/KvLineControl.h"
#include "sendtools/KvSendQueueBar.h"
#include "shell/KvSplitViewForm.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QPushButton>

namespace {
const QString kPref = QStringLiteral("MyPreference");
} // namespace

void TSplitViewForm::BuildLineControl(QWidget* page, QBoxLayout* layout) {
    // Created first because the Reopen handler below and ReopenReturnedDevices use it without a
    // null check.
    FReopen = std::make_unique<TKvReopen>();
    FReopen->TryOpen = [this](const QString& oldName, const QString& newName, QString& reason) {
        // Passing the address of reason also tells ReopenDevice that this is a local device, whose
        // result is known when the call returns.
        return TKvReopen::TTry(ReopenDevice(oldName, newName, &reason));
    };
    FReopen->OnGaveUp = [this](const QString&, const QString& newName, const QString& reason) {
        const QString line = QStringLiteral("Device ") + newName +
                             QStringLiteral(" could not be reopened: ") + reason;
        // The message is dropped when no port object goes by the new name.
        if (TKvComPortObj* obj = GetDeciceByFullName(newName)) {
            obj->Log(line);
            ShowOnScreen(obj, {line});
        }
    };
    LineControlPanel = new TKvLineControlPanel(page);
    layout->addWidget(LineControlPanel);
    // Reaches the ports listed at this moment; ShowLineControlOf copies the box's state to a port
    // when it is shown.
    connect(LineControlPanel->LogChanges, &QCheckBox::toggled, this, [this](bool on) {
        for (TKvPortEntry& e : FKvComPortList)
            e.Obj->LineControl()->LogChanges = on;
    });
    connect(LineControlPanel->Reopen, &QCheckBox::toggled, this, [this](bool on) {
        // The switch is set first, because UpdateNetRetry then asks FReopen for its waiting ports.
        FReopen->SetEnabled(on);
        UpdateNetRetry();
    });
}

// Points the send queue and the line panel at the current port. A null obj is passed on to both,
// so neither keeps the former port.
void TSplitViewForm::ShowLineControlOf(TKvComPortObj* obj) {
    if (SendQueue)
        SendQueue->Bind(obj);
    if (obj) {
        obj->LineControl()->LogChanges = LineControlPanel->LogChanges->isChecked();
        // The lambda reads FFileSending each time it is called, so it follows a transfer that
        // starts or ends later.
        obj->LineControl()->Busy = [this] { return FFileSending; };
    }
    LineControlPanel->Bind(obj ? obj->LineControl() : nullptr);
}

void TSplitViewForm::LoadExtraOptions(const TKvIniFile& ini) {
    // A changed state fires toggled, so the handlers from BuildLineControl apply the loaded value;
    // that method has to run first. A missing key counts as off.
    LineControlPanel->LogChanges->setChecked(
        ini.ReadBool(kPref, QStringLiteral("LOGLINECHANGES"), false));
    LineControlPanel->Reopen->setChecked(
        ini.ReadBool(kPref, QStringLiteral("REOPENDEVICES"), false));
    KvLoadNetworkPorts(ini);
}

void TSplitViewForm::SaveExtraOptions(TKvIniFile& ini) {
    // Section and key names have to match those in LoadExtraOptions, or the setting falls back to
    // off at the next load.
    ini.WriteBool(kPref, QStringLiteral("LOGLINECHANGES"),
                  LineControlPanel->LogChanges->isChecked());
    ini.WriteBool(kPref, QStringLiteral("REOPENDEVICES"), LineControlPanel->Reopen->isChecked());
    KvSaveNetworkPorts(ini);
}

// Needs BuildLineControl and BuildNetworkPorts to have run, since the panel and the button are
// used unchecked; the send queue may be absent.
void TSplitViewForm::ApplyExtraLanguage() {
    LineControlPanel->SetLanguage(UILanguage);
    if (SendQueue)
        SendQueue->SetLanguage(UILanguage);
    NetworkPortsButton->setText(NetworkPortsCaption(UILanguage));
}

void TSplitViewForm::BuildNetworkPorts(QWidget* parent, QBoxLayout* row) {
    NetworkPortsButton = new QPushButton(NetworkPortsCaption(UILanguage), parent);
    NetworkPortsButton->setObjectName(QStringLiteral("ButtonNetworkPorts"));
    row->addWidget(NetworkPortsButton);
    connect(NetworkPortsButton, &QPushButton::clicked, this, [this] { NetworkPortsClick(); });
    FNetRetry = std::make_unique<TKvNetRetry>();
    // Only waiting ports are brought back; one that is open or opening is not.
    FNetRetry->OnReachable = [this](const QString& url) {
        // ReopenDevice gets no failure pointer here, which marks the port as a network one. Its
        // result is ignored because the open ends later.
        for (const auto& [oldName, newName] :
             FReopen->Returned({{KvNetworkPortName(url), url, {}, {}}}))
            ReopenDevice(oldName, newName);
        // The attempt may have changed which ports wait, so the retry list is read afresh.
        UpdateNetRetry();
    };
}

void TSplitViewForm::NetworkPortsClick() {
    QStringList urls = KvNetworkPorts();
    bool ok;
    // A callback, when set, takes the place of the dialog and works on the same list.
    if (AskNetworkPorts) {
        ok = AskNetworkPorts(urls);
    } else {
        TKvNetworkPortsDialog dlg(urls, UILanguage, this);
        ok = dlg.exec() == QDialog::Accepted;
        urls = dlg.Urls();
    }
    if (!ok)
        return;
    // Stored only after confirmation and before Button4Click runs; a cancel leaves the ports as
    // they were.
    KvSetNetworkPorts(urls);
    Button4Click();
}

// Does nothing until BuildNetworkPorts has created FNetRetry, so the Reopen box may be toggled
// earlier.
void TSplitViewForm::UpdateNetRetry() {
    if (FNetRetry)
        FNetRetry->SetWaiting(FReopen->WaitingNetworkPorts());
}

void TSplitViewForm::ReopenReturnedDevices() {
    if (!FReopen->AnyWaiting())
        return;
    // Offers the reopener the listed ports that have an object and are not connected; one already
    // open must not be opened again.
    QList<TKvDeviceIdentity> listed;
    for (int k = 0; k < ComboBoxEx1->count(); ++k) {
        TKvComPortObj* obj = GetDeciceByFullName(ComboBoxEx1->itemText(k));
        if (obj && !obj->Connected())
            listed << TKvReopen::IdentityOf(obj->ComportFullName(), obj->Port());
    }
    FReopen->Reopen(listed);
}

// Selects and opens newName with the settings of oldName. It returns tryGone when either object or
// the list entry is missing, and otherwise tryOpened or tryFailed by the state right after
// OpenDevice.
int TSplitViewForm::ReopenDevice(const QString& oldName, const QString& newName, QString* failure) {
    TKvComPortObj* was = GetDeciceByFullName(oldName);
    TKvComPortObj* obj = GetDeciceByFullName(newName);
    if (!was || !obj)
        return TKvReopen::tryGone;
    // Another name for the same adapter: it takes the old port's settings.
    if (was != obj)
        obj->TakeSettingsOf(*was);
    const int at = ComboBoxEx1->findText(newName, Qt::MatchFixedString);
    if (at < 0)
        return TKvReopen::tryGone;
    {
        // Signals are held back so that selecting the entry does not run the box's change
        // handlers; MultiComportProcess is called by hand after the block.
        const QSignalBlocker block(ComboBoxEx1);
        ComboBoxEx1->setCurrentIndex(at);
    }
    MultiComportProcess(newName);
    // A local device is tried again by the reopener; a network port's open
    // ends later, and a server that goes again before that keeps it waiting.
    const bool local = failure != nullptr;
    // Registered before OpenDevice, because the outcome of a network open arrives after this
    // method has returned.
    if (!local)
        FReopen->Reopening(TKvReopen::IdentityOf(newName, obj->Port()));
    OpenDevice(newName, failure);
    if (local && obj->Connected())
        obj->Log(QStringLiteral("Device ") + newName + QStringLiteral(" Was Reopened."));
    MultiComportProcess(ComboBoxEx1->currentText());
    // A network port that is still connecting counts as tryFailed here.
    return obj->Connected() ? TKvReopen::tryOpened : TKvReopen::tryFailed;
}
