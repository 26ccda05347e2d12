// The main window's device list, port-object registry and open ports.
#include "shell/KvPaneArea.h"
#include "shell/KvSplitViewForm.h"

#include "automation_ui/KvAutomationUi.h"
#include "devices/KvDeviceIcon.h"
#include "devices/KvLineControlPanel.h"
#include "devices/KvNetworkPortsDialog.h"
#include "devices/KvReopen.h"
#include "formats/KvDataDir.h"
#include "formats/KvIni.h"
#include "net/KvNetLink.h"
#include "platform/KvDeviceEnum.h"
#include "platform/KvDeviceNotify.h"
#include "port/KvComPortObj.h"
#include "port/KvPortAutomation.h"
#include "sendtools/KvCommandInput.h"
#include "shell/KvColourCommand.h"
#include "shell/KvLang.h"
#include "shell/KvTimeOptions.h"
#include "shell/KvViewLimit.h"

#include <QFileInfo>
#include <QVBoxLayout>

namespace {
constexpr int kDeviceArrived = 0x8000;
constexpr int kDeviceRemoved = 0x8004;

QString OpenCaption(const QString& lang) {
    return GetLangCaption(QStringLiteral("OPRATION_OPEN"), lang);
}
QString OpenHidCaption(const QString& lang) {
    return GetLangCaption(QStringLiteral("OPRATION_OPEN2"), lang);
}
QString CloseCaption(const QString& lang) {
    return GetLangCaption(QStringLiteral("OPRATION_CLOSE"), lang);
}

// The port name as the log file carries it: the last part of a device path,
// the whole address of a network port.
QString LogPortName(const QString& port) {
    if (KvIsNetworkPort(port))
        return KvSafeFileName(port);
    QString name = port;
    qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0)
        name = name.mid(slash + 1);
    return KvSafeFileName(name);
}
} // namespace

// Only the part behind the last slash goes through KvFitFileName; the folder is put in front
// unchanged. A base of /logs/run and the port /dev/ttyS0 make /logs/run_ttyS0.log when the helpers
// have nothing to alter. Without a slash the folder is empty and the whole base is the name.
QString TSplitViewForm::PortLogFileName(TKvComPortObj* obj) const {
    const qsizetype slash = KelvaroCfgDir_LogFileName.lastIndexOf(QLatin1Char('/'));
    return KelvaroCfgDir_LogFileName.left(slash + 1) +
           KvFitFileName(KelvaroCfgDir_LogFileName.mid(slash + 1) + QLatin1Char('_') +
                             LogPortName(obj->Port()),
                         QStringLiteral(".log"));
}

// Walks the visible list, so the order is the list's, and a port whose device is no longer listed
// is left out even if it is still open. Ports still connecting count as open.
std::vector<TKvComPortObj*> TSplitViewForm::OpenPortObjects() const {
    std::vector<TKvComPortObj*> open;
    for (int k = 0; k < ComboBoxEx1->count(); ++k)
        if (TKvComPortObj* obj = GetDeciceByFullName(ComboBoxEx1->itemText(k));
            obj && (obj->Connected() || obj->Connecting()))
            open.push_back(obj);
    return open;
}

// One file per full device name. RefreshDeviceList reads both the port's settings and its
// automation rules from it; CloseDevice and StoreOpenPortSettings write to it.
QString TSplitViewForm::PortSettingsFileName(const QString& fullName) const {
    return KelvaroCfgDir + QStringLiteral("Setting/") +
           KvFitFileName(KvSafeFileName(fullName), QStringLiteral(".ini"));
}

// Returns whether the log was saved; CloseDevice clears the log of a port with its own page only
// on true. FLogSaveFailed remembers the ports whose failure was told, so that repeated saves by
// the timer give one message until a save succeeds. With quiet the failure is neither logged nor
// remembered, but while FClosed is set it still goes to SayExitFailure.
bool TSplitViewForm::SavePortLog(TKvComPortObj* obj, bool quiet) {
    try {
        obj->SaveLog(PortLogFileName(obj));
        FLogSaveFailed.erase(obj);
        return true;
    } catch (const std::exception& e) {
        const QString line = QStringLiteral("Unable to write to ") + PortLogFileName(obj) +
                             QStringLiteral(": ") + QString::fromLocal8Bit(e.what());
        // At exit every failure is said, where the user can still see it.
        if (FClosed)
            SayExitFailure(line);
        if (quiet || FLogSaveFailed.count(obj))
            return false;
        FLogSaveFailed.insert(obj);
        obj->Log(line);
        // A port whose page is about to go is heard in the main log as well.
        if (obj->LogMemo() != Memo1 && !obj->Connected())
            AppendMainLog(line);
        return false;
    }
}

// Ports that are not connected are skipped, as CloseDevice stores settings when a port closes. A
// settings error is told and the loop goes on, so one bad file does not cost the other ports
// theirs.
void TSplitViewForm::StoreOpenPortSettings() {
    for (TKvPortEntry& e : FKvComPortList) {
        if (!e.Obj->Connected())
            continue;
        try {
            e.Obj->StoreSettings(PortSettingsFileName(e.FullName));
        } catch (const EKvIniError& x) {
            SayExitFailure(x.described());
        }
    }
}

void TSplitViewForm::Button4Click() {
    // The list may name extra ports it did not name before.
    if (FDeviceNotifier)
        FDeviceNotifier->FollowListedPaths();
    RefreshDeviceList(QString(), kDeviceArrived);
}

// Rebuilds the list from the devices present and creates a port object for a full name seen for
// the first time. Objects of devices that have gone stay in FKvComPortList, so a returning device
// finds the same object again. With a port name and the removed kind, that port is closed first if
// it is connected.
void TSplitViewForm::RefreshDeviceList(const QString& portName, int eventKind) {
    // Has to read the name shown before clear() empties the list.
    FDeviceChoice.Before(ComboBoxEx1->currentText());
    ComboBoxEx1->clear();
    FRegistryCreated = true;
    QStringList names;
    int iconIndex = 0;
    GetDevicesOfClass(QStringLiteral("ports"), names, iconIndex);
    if (!portName.isEmpty()) {
        TKvComPortObj* obj = GetDeciceByPort(portName);
        if (obj && eventKind == kDeviceRemoved && obj->Connected())
            CloseDevice(obj->ComportFullName());
    }
    // Filling an empty combo box selects its first entry and would signal a change; the selection
    // is handled once, by the direct call at the end.
    const QSignalBlocker block(ComboBoxEx1);
    const QIcon icon = DeviceClassIcon(iconIndex);
    for (const QString& raw : names) {
        const QString name = TrimControl(raw);
        ComboBoxEx1->addItem(icon, name);
        if (!GetDeciceByFullName(name)) {
            auto* obj = new TKvComPortObj(this, name);
            // A settings file that cannot be loaded must not keep the device out of the list, so
            // the error is swallowed and the object stays in use.
            try {
                if (QFileInfo::exists(PortSettingsFileName(name)))
                    obj->LoadSettings(PortSettingsFileName(name));
            } catch (...) {
            }
            obj->Automation()->LoadRules(PortSettingsFileName(name));
            Colours->Load(obj);
            // The device opened is always the one listed, whatever the file says.
            obj->SetPort(ExtractPortName(name));
            obj->SetShowLineNumber(CheckBox4->isChecked());
            obj->SetShowSendedLog(CheckBox5->isChecked());
            FKvComPortList.push_back({name, obj});
        }
    }
    // HID devices are listed whether or not a serial device is present.
    EnsureHidListed();
    const QIcon hidIcon = DeviceClassIcon(0);
    for (const QString& hid : KvHIDDeviceList)
        ComboBoxEx1->addItem(hidIcon, hid);
    // Taken from the box itself, so that the index After returns fits serial and HID entries
    // alike. A result of -1 clears the selection, and ComboBoxEx1Change then selects entry 0 if
    // there is one.
    QStringList listed;
    for (int k = 0; k < ComboBoxEx1->count(); ++k)
        listed << ComboBoxEx1->itemText(k);
    ComboBoxEx1->setCurrentIndex(FDeviceChoice.After(listed));
    ComboBoxEx1Change();
}

QString TSplitViewForm::GetCurrentDeviceName() const {
    if (ComboBoxEx1->count() == 0 || ComboBoxEx1->currentIndex() < 0)
        return QString();
    const QString text = ComboBoxEx1->currentText();
    return text == QLatin1String("None") ? QString() : text;
}

// Full names compare without regard to case, as the MatchFixedString searches in the tab handlers
// do. An empty or unknown name gives null, which callers have to check for.
TKvComPortObj* TSplitViewForm::GetDeciceByFullName(const QString& deviceName) const {
    if (deviceName.isEmpty())
        return nullptr;
    for (const TKvPortEntry& e : FKvComPortList)
        if (e.FullName.compare(deviceName, Qt::CaseInsensitive) == 0)
            return e.Obj;
    return nullptr;
}

TKvComPortObj* TSplitViewForm::GetDeciceByPort(const QString& port) const {
    if (port.isEmpty())
        return nullptr;
    // The port of the full name must match exactly: COM1 is not COM12.
    TKvComPortObj* found = nullptr;
    for (const TKvPortEntry& e : FKvComPortList)
        if (ExtractPortName(e.FullName) == port)
            found = e.Obj;
    return found;
}

// Follows a new selection. A HID entry, known by PID in its port name, just relabels the button. A
// serial port that has a page brings its tab forward before MultiComportProcess shows its
// settings. An empty list or the entry None leaves the plain open caption.
void TSplitViewForm::ComboBoxEx1Change() {
    if (ComboBoxEx1->count() > 0 && ComboBoxEx1->currentText() != QLatin1String("None")) {
        if (ComboBoxEx1->currentIndex() < 0) {
            const QSignalBlocker block(ComboBoxEx1);
            ComboBoxEx1->setCurrentIndex(0);
        }
        const QString current = ComboBoxEx1->currentText().trimmed();
        const QString port = ExtractPortName(current);
        if (port.contains(QLatin1String("PID"))) {
            Button2->setText(OpenHidCaption(UILanguage) + QLatin1Char(' ') + port);
            return;
        }
        const int page = PageIndexByName(current);
        if (page >= 0)
            TabSet2->setCurrentIndex(page);
        MultiComportProcess(ComboBoxEx1->currentText());
    } else {
        Button2->setText(OpenCaption(UILanguage));
    }
}

// Shows the port's settings in the controls, the reverse of UpdateKvComPortObjAtrribute2, and sets
// the button to open or close it.
void TSplitViewForm::MultiComportProcess(const QString& deviceName) {
    if (ComboBoxEx1->currentIndex() < 0 || ComboBoxEx1->currentText() == QLatin1String("None")) {
        Button2->setText(OpenCaption(UILanguage));
        ShowLineControlOf(nullptr);
        return;
    }
    TKvComPortObj* obj = GetDeciceByFullName(deviceName);
    ShowLineControlOf(obj);
    if (!obj)
        return;
    // The blockers come before the first change: a signal sent half way could write values still
    // shown for the previous port into this one.
    const QSignalBlocker b1(ComboBox1), b2(ComboBox2), b3(ComboBox3), b4(ComboBox4), b5(ComboBox5),
        b6(ComboBox6), b7(ComboBox7), c3(CheckBox3), c25(CheckBox25), c4(CheckBox4), c5(CheckBox5),
        c9(CheckBox9), c12(CheckBox12);
    const TKvComPortObjPara para = obj->GetConfiguration();
    // Indexes 1 to 15 are entries of the rate list. Any other value, 0 included, is shown by its
    // custom rate: 250000 is looked up as text, added at the end when missing and found there the
    // next time.
    if (obj->BaudRate() >= 1 && obj->BaudRate() <= 15) {
        ComboBox1->setCurrentIndex(obj->BaudRate());
    } else {
        const QString rate = QString::number(obj->CustomBaudRate());
        int at = ComboBox1->findText(rate);
        if (at < 0) {
            ComboBox1->addItem(rate);
            at = ComboBox1->count() - 1;
        }
        ComboBox1->setCurrentIndex(at);
    }
    ComboBox2->setCurrentIndex(para.DataBits);
    ComboBox3->setCurrentIndex(para.StopBits);
    ComboBox4->setCurrentIndex(para.ParityBits);
    ComboBox5->setCurrentIndex(para.FlowControl);
    ComboBox6->setCurrentIndex(para.SendFormat);
    ComboBox7->setCurrentIndex(para.ReceiveFormat);
    {
        // The port's own values: nothing to write back while they are shown.
        const QSignalBlocker b3(CheckBox3), b25(CheckBox25), b4(CheckBox4);
        CheckBox3->setChecked(para.ShowDate);
        CheckBox25->setChecked(para.ShowTime);
        CheckBox4->setChecked(para.ShowLineNumber);
    }
    CheckBox5->setChecked(para.ShowSendedLog);
    CheckBox9->setChecked(para.HexModeWithString);
    CheckBox12->setChecked(obj->CompatibleUnicode());
    const QString port = obj->Port();
    if (obj->Connected() || obj->Connecting()) {
        // ComboBox1 is not among them: the rate is not locked while the port is open, whereas the
        // data, stop, parity and flow settings are.
        for (QComboBox* c : {ComboBox2, ComboBox3, ComboBox4, ComboBox5})
            c->setEnabled(false);
        // While a network port connects the button ends the attempt.
        Button2->setText(CloseCaption(UILanguage) + QStringLiteral("【") + port +
                         QStringLiteral("】") +
                         (obj->Connecting() ? u' ' + ConnectingCaption(UILanguage) : QString()));
    } else {
        for (QComboBox* c : {ComboBox1, ComboBox2, ComboBox3, ComboBox4, ComboBox5})
            c->setEnabled(true);
        Button2->setText(OpenCaption(UILanguage) + QStringLiteral("【") + port +
                         QStringLiteral("】"));
    }
}

void TSplitViewForm::Button2Click() {
    // The button's text is the state: a caption holding 开 or Open means open, any other means
    // close. Captions for closing, and what is added to them while connecting, must therefore hold
    // neither word, and opening captions must hold one of them in whatever language is shown.
    const QString caption = Button2->text().trimmed();
    const bool open =
        caption.contains(QStringLiteral("开")) || caption.contains(QLatin1String("Open"));
    if (ComboBoxEx1->count() == 0) {
        AppendMainLog(QStringLiteral("No device found"));
        Button2->setText(OpenCaption(UILanguage));
        return;
    }
    const QString current = ComboBoxEx1->currentText();
    if (Button2ClickHid(current, open))
        return; // HID devices: the bridge behind them, in the bridge program
    if (open) {
        OpenDevice(current);
    } else {
        // Forgotten before it closes: a port closed by hand must not be opened again when its
        // device returns. This also ends the wait of a port that is not connected at the moment.
        FReopen->Forget(current);
        UpdateNetRetry();
        CloseDevice(current);
    }
    MultiComportProcess(ComboBoxEx1->currentText());
}

// Prepares the port's page, sets its values and callbacks, then opens it. A port that finds the
// main log view free writes there and becomes FMainLogUser; otherwise it gets a page of its own.
// After the try there are three ways out: still connecting, where OnOpenEnded finishes later;
// failed with a failure pointer given, where the reason goes back to the caller unsaid; or
// DeviceOpenEnded, for success and failure alike.
void TSplitViewForm::OpenDevice(const QString& fullName, QString* failure) {
    TKvComPortObj* obj = GetDeciceByFullName(fullName);
    if (!obj)
        return;
    if (PageIndexByName(fullName) < 0) {
        if (FMainLogUser && FMainLogUser != obj) {
            UpdateKvComPortObjAtrribute2(obj);
            auto* page = new QWidget;
            // The object name is how TabSet2Change and ShowOnScreen get from a page to its port.
            page->setObjectName(fullName);
            auto* lay = new QVBoxLayout(page);
            lay->setContentsMargins(0, 0, 0, 0);
            // The last two pages stay last: with three pages the new one goes in at index 1.
            Notebook2->insertWidget(Notebook2->count() - 2, page);
            TKvLogView* view = obj->LogMemo();
            view->setParent(page);
            lay->addWidget(view);
            view->SetLogFont(Memo1->font());
            view->SetTextColor(Memo1->TextColor());
            view->SetBackgroundColor(Memo1->BackgroundColor());
            InstallLogMenu(view);
            view->show();
            CopyPageNames(Notebook2, TabSet2);
            obj->ClearLog();
            {
                std::lock_guard<std::mutex> g(ReceiveBufferLock);
                obj->ClearInternalBuff(100);
            }
            PrintPortBanner(obj);
        } else {
            obj->KvComPortObjInit2(
                QString(), QString(), ComboBox1->currentIndex(), ComboBox2->currentIndex(),
                ComboBox3->currentIndex(), ComboBox4->currentIndex(), ComboBox5->currentIndex(),
                ComboBox6->currentIndex(), ComboBox7->currentIndex(), Memo1, CheckBox3->isChecked(),
                CheckBox25->isChecked(), CheckBox4->isChecked(), CheckBox5->isChecked(),
                CheckBox9->isChecked());
            Notebook2->widget(0)->setObjectName(fullName);
            CopyPageNames(Notebook2, TabSet2);
            FMainLogUser = obj;
        }
        Panes->PortShown(fullName);
    }
    // Runs even when the page was already there, so the port opens with the values the controls
    // show now.
    UpdateKvComPortObjAtrribute2(obj);
    obj->SetCallBackFun([this](int32_t count) { KvComPortObjCallBack(count); });
    obj->OnLineEnded = [this, obj](TComPort*, const QString& reason) {
        PortLineEnded(obj, reason);
    };
    // The receive-format list follows a capture that stopped on an error.
    obj->OnCaptureStopped = [this](TKvComPortObj*) {
        MultiComportProcess(ComboBoxEx1->currentText());
    };
    obj->OnOpenEnded = [this, obj, fullName](TComPort*, const QString& failure) {
        DeviceOpenEnded(obj, fullName, failure);
    };
    PlotAttach(obj);
    // A port that opens in the graphic format draws into a series of its own.
    if (obj->ReceiveFormat() == rfGraphic && !obj->FastLineSeries())
        CharAttachSeries(obj);
    FReopen->Opening(fullName);
    UpdateNetRetry();
    QString reason;
    try {
        obj->Open();
    } catch (const EComPort& e) {
        reason = e.Message();
    }
    if (obj->Connecting()) {
        obj->Log(QStringLiteral("Device ") + fullName + QStringLiteral(" connecting..."));
        return;
    }
    // A returning device is tried again before its failure is said.
    if (!obj->Connected() && failure) {
        *failure = reason;
        return;
    }
    DeviceOpenEnded(obj, fullName, reason);
}

// Finishes an open whichever way it went; Connected() decides, not the reason. It is reached from
// OpenDevice directly, from OnOpenEnded for a port that was connecting, and from CloseDevice when
// connecting is cancelled.
void TSplitViewForm::DeviceOpenEnded(TKvComPortObj* obj, const QString& fullName, QString reason) {
    if (!obj->Connected()) {
        FReopen->OpenFailed(fullName);
        UpdateNetRetry();
        QStringList lines{QStringLiteral("Can not open  ") + fullName};
        // The system's reason, and what a Linux user can do about the usual one.
        if (!reason.isEmpty()) {
            QString hint = reason;
            // Leaves out the first letter so that Permission and permission both match.
            if (reason.contains(QLatin1String("ermission")))
                hint += QStringLiteral(
                    " (add your user to the dialout group: sudo usermod -aG dialout $USER)");
            lines << hint;
        }
        for (const QString& line : lines)
            obj->Log(line);
        ShowOnScreen(obj, lines);
        MultiComportProcess(ComboBoxEx1->currentText());
        return;
    }
    // The port's log file holds what happens from its opening on.
    obj->StartLogFile(PortLogFileName(obj));
    obj->Log(QStringLiteral("Device ") + fullName + QStringLiteral(" Was Opened."));
    obj->Log(QString());
    // Saving right away brings out a log file that cannot be written at opening instead of at
    // closing.
    SavePortLog(obj);
    // The identity is read while the device is there, as its links vanish with it.
    if (FReopen->Opened(TKvReopen::IdentityOf(fullName, obj->Port())))
        obj->Log(QStringLiteral("Device ") + fullName + QStringLiteral(" Was Reopened."));
    UpdateNetRetry();
    const int page = PageIndexByName(fullName);
    if (page >= 0)
        TabSet2->setCurrentIndex(page);
    if (obj->LogMemo())
        obj->LogMemo()->SetReadOnly(true);
    CommandInputFollow();
    CommandInput->setFocus(Qt::OtherFocusReason);
    MultiComportProcess(ComboBoxEx1->currentText());
}

// Ends a connecting or open port, then stores its settings, which also happens for a port that was
// neither. A port on its own page loses the page; the one in the main log view just gives the view
// up. FReopen is not told here that an open port closes: Button2Click, CloseTheDevice1Click and
// PortLineEnded do that first.
void TSplitViewForm::CloseDevice(const QString& fullName) {
    TKvComPortObj* obj = GetDeciceByFullName(fullName);
    if (!obj)
        return;
    if (obj->Connecting()) {
        obj->Close();
        DeviceOpenEnded(obj, fullName, QStringLiteral("Connection cancelled"));
    }
    if (obj->Connected()) {
        try {
            Panes->PortGone(fullName);
            // The log, and the lines that follow, hold every byte read.
            obj->ShowAllRead();
            obj->Close();
            if (obj != FMainLogUser) {
                const bool saved = SavePortLog(obj);
                const int page = PageIndexByName(fullName);
                TKvLogView* view = obj->LogMemo();
                if (page > 0) {
                    QWidget* w = Notebook2->widget(page);
                    // Taken off the page first: deleting a widget deletes its children, and the
                    // view still belongs to the port, which shows it again at its next open.
                    if (view)
                        view->setParent(nullptr);
                    Notebook2->removeWidget(w);
                    delete w;
                    CopyPageNames(Notebook2, TabSet2);
                }
                // A log that could not be saved is kept.
                if (saved)
                    obj->ClearLog();
                {
                    std::lock_guard<std::mutex> g(ReceiveBufferLock);
                    obj->ClearInternalBuff(100);
                }
                if (view) {
                    view->hide();
                    view->setParent(nullptr);
                }
            } else {
                FMainLogUser = nullptr;
                obj->FlushDisplay();
                // The main log view holds this port's log until it is
                // released; the saved log ends as the view does.
                AppendMainLog(QStringLiteral("Device ") + obj->Port() +
                              QStringLiteral(" Was Closed."));
                SavePortLog(obj);
                UpdateUiLaunguage(UILanguage);
                obj->SetLogMemo(nullptr);
            }
        } catch (...) {
            obj->Log(QStringLiteral("Can not close  ") + fullName);
        }
    }
    CommandInputFollow();
    try {
        obj->StoreSettings(PortSettingsFileName(fullName));
    } catch (...) {
    }
}

void TSplitViewForm::PortLineEnded(TKvComPortObj* obj, const QString& reason) {
    // Like a removed device: the port is closed and its log saved, and a
    // device notice that follows finds nothing left to close.
    const QString line =
        QStringLiteral("Device ") + obj->ComportFullName() + QStringLiteral(" hung up: ") + reason;
    // Read before CloseDevice, which resets FMainLogUser; asked afterwards, the main log's port
    // would look like one with its own page, and its closing would be written twice.
    const bool ownPage = obj != FMainLogUser;
    FReopen->Lost(obj->ComportFullName());
    UpdateNetRetry();
    // Bytes already read are shown first, so that the hang-up line stands behind them.
    obj->ShowAllRead();
    obj->Log(line);
    if (ownPage)
        AppendMainLog(line);
    CloseDevice(obj->ComportFullName());
    if (ownPage)
        AppendMainLog(QStringLiteral("Device ") + obj->Port() + QStringLiteral(" Was Closed."));
    MultiComportProcess(ComboBoxEx1->currentText());
}

// Makes lines the port has already logged visible when another view is in front. Nothing is added
// if the port is the one shown. On page 0 without a connected port the lines go to the main log,
// unless the port logs into Memo1 and they are there already.
void TSplitViewForm::ShowOnScreen(TKvComPortObj* obj, const QStringList& lines) {
    // The port's own view may be on a page that is not shown.
    QWidget* page = Notebook2->currentWidget();
    TKvComPortObj* shown = Notebook2->currentIndex() == 0
                               ? FMainLogUser
                               : (page ? GetDeciceByFullName(page->objectName()) : nullptr);
    if (shown == obj)
        return;
    if (Notebook2->currentIndex() == 0 && (!shown || !shown->Connected())) {
        if (obj->LogMemo() != Memo1)
            for (const QString& line : lines)
                AppendMainLog(line);
        return;
    }
    // The view shown keeps another port's log, and its file: the status bar tells it.
    StatusBar1->showMessage(lines.join(QStringLiteral("  ")), 15000);
}

// Writes the controls into the selected port. CompatibleUnicode is set here and not in
// UpdateKvComPortObjAtrribute2, so OpenDevice, which calls that one directly, leaves the port's
// own choice as it is.
void TSplitViewForm::UpdateKvComPortObjAtrribute() {
    if (ComboBoxEx1->count() == 0)
        return;
    TKvComPortObj* obj = GetDeciceByFullName(ComboBoxEx1->currentText());
    if (!obj)
        return;
    UpdateKvComPortObjAtrribute2(obj);
    obj->SetCompatibleUnicode(CheckBox12->isChecked());
}

void TSplitViewForm::UpdateKvComPortObjAtrribute2(TKvComPortObj* obj) {
    if (!obj)
        return;
    int baud = ComboBox1->currentIndex();
    obj->KvComPortObjInit2(
        QString(), QString(), baud, ComboBox2->currentIndex(), ComboBox3->currentIndex(),
        ComboBox4->currentIndex(), ComboBox5->currentIndex(), ComboBox6->currentIndex(),
        ComboBox7->currentIndex(), nullptr, CheckBox3->isChecked(), CheckBox25->isChecked(),
        CheckBox4->isChecked(), CheckBox5->isChecked(), CheckBox9->isChecked());
    // Row 0 gives 16, row 1 gives 32, and anything else, including -1 for no selection, gives 0.
    const int row = ComboBox8->currentIndex();
    obj->SetHexModeFormatCount(row == 0 ? 16 : row == 1 ? 32 : 0);
    obj->SetMsStamps(TimeOptions->MsStamps());
    obj->SetRowPauseMs(TimeOptions->RowPauseMs());
    obj->SetViewLineLimit(ViewLimit->Limit());
    LineControlPanel->Refresh();
}

void TSplitViewForm::KvComPortObjCallBack(int32_t) {
    StatusBarPrintFileSize();
}

void TSplitViewForm::TabSet2Change(int newTab) {
    SyncTabSetPage(TabSet2, newTab);
    if (newTab < 0 || newTab >= Notebook2->count())
        return;
    const QString name = Notebook2->widget(newTab)->objectName();
    const int at = ComboBoxEx1->findText(name, Qt::MatchFixedString);
    if (at >= 0) {
        // Blocked because ComboBoxEx1Change would set the tab in turn; MultiComportProcess is
        // called directly to show the port's settings.
        const QSignalBlocker block(ComboBoxEx1);
        ComboBoxEx1->setCurrentIndex(at);
        MultiComportProcess(ComboBoxEx1->currentText());
    }
}

// Acts on the page in front; pos only places the menu. On a page without a port no button does
// anything.
void TSplitViewForm::TabSet2MouseDown(Qt::MouseButton button, const QPoint& pos) {
    QWidget* page = Notebook2->currentWidget();
    if (!page)
        return;
    const QString name = page->objectName().trimmed();
    TKvComPortObj* obj = GetDeciceByFullName(name);
    if (!obj)
        return;
    const int at = ComboBoxEx1->findText(obj->ComportFullName(), Qt::MatchFixedString);
    if (at >= 0) {
        const QSignalBlocker block(ComboBoxEx1);
        ComboBoxEx1->setCurrentIndex(at);
    }
    ComboBoxEx1Change();
    if (button == Qt::RightButton) {
        CloseTheDevice1->setText(UILanguage == QLatin1String("CN")
                                     ? QStringLiteral("关闭这个设备")
                                     : QStringLiteral("Close The Device"));
        Automation->AddPortCommands(PopupMenu1, obj);
        Colours->AddTo(PopupMenu1, obj);
        Panes->AddTo(PopupMenu1, obj->ComportFullName());
        PopupMenu1->popup(TabSet2->mapToGlobal(pos));
    } else if (button == Qt::MiddleButton) {
        if (SV_L->Opened())
            SV_L->Close();
        else
            SV_L->Open();
    }
}

// The tab's text is taken as the port's full name, which holds as long as CopyPageNames carries
// the page names over unchanged.
void TSplitViewForm::CloseTheDevice1Click() {
    FReopen->Forget(TabSet2->tabText(TabSet2->currentIndex()));
    CloseDevice(TabSet2->tabText(TabSet2->currentIndex()));
    MultiComportProcess(ComboBoxEx1->currentText());
}

// Saves, closes and deletes the port objects, so pointers to them are dead afterwards. The log of
// an open or connecting port is saved before Close, and quiet keeps a failure out of a log that is
// about to go. Clearing the list and FMainLogUser keeps later lookups from finding deleted
// objects.
void TSplitViewForm::MultiComPortSaveLog() {
    for (TKvPortEntry& e : FKvComPortList) {
        if (e.Obj->Connected() || e.Obj->Connecting())
            SavePortLog(e.Obj, true);
        e.Obj->Close();
        // The main log view belongs to the window, never to a port.
        if (e.Obj == FMainLogUser)
            e.Obj->SetLogMemo(nullptr);
        delete e.Obj;
    }
    FKvComPortList.clear();
    FMainLogUser = nullptr;
}

// Saves the logs of connected ports at the interval UpDown5Changing sets. A file that keeps
// failing is not announced at each tick, as SavePortLog remembers having told it.
void TSplitViewForm::Timer2Timer() {
    if (!CheckBox8->isChecked())
        return;
    for (TKvPortEntry& e : FKvComPortList)
        if (e.Obj->Connected())
            SavePortLog(e.Obj);
}

void TSplitViewForm::CheckBox8Click() {
    if (CheckBox8->isChecked())
        Timer2->start();
    else
        Timer2->stop();
}

void TSplitViewForm::UpDown5Changing(int value) {
    // The value is in seconds: 5 gives 5000 ms. A timer that is already running starts its
    // interval anew.
    Timer2->setInterval(value * 1000);
}
