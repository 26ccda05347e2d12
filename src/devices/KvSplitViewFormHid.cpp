// HID devices of the main window.
#include "shell/KvSplitViewForm.h"

#include "i2c/KvBridge.h"
#include "platform/KvHidController.h"
#include "port/KvComPortObj.h"
#include "shell/KvLang.h"

#include <algorithm>

namespace {
// A product name comes from the device; keep line breaks and the like out of the list.
QString CleanProductName(const QString& name) {
    // Each control character, tab and line feed included, becomes one space and the ends are
    // trimmed: "AB\r\n" gives "AB", while "A\tB" gives "A B".
    QString out = name;
    for (QChar& c : out)
        if (c.isNull() || c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    return out.trimmed();
}
} // namespace

// Sets the callbacks without listing anything; the first listing is left to EnsureHidListed.
void TSplitViewForm::CreateHidController() {
    FJvHidDeviceController1 = new TKvHidDeviceController(KvDefaultHidBackend(), this);
    FJvHidDeviceController1->OnDeviceChange = [this] { JvHidDeviceController1DeviceChange(); };
    FJvHidDeviceController1->OnEnumerate = [this](TKvHidDevice* dev, int idx) {
        return JvHidDeviceController1Enumerate(dev, idx);
    };
    FJvHidDeviceController1->OnDeviceData = [this](TKvHidDevice* dev, uint8_t id,
                                                   const uint8_t* data, uint16_t size) {
        JvHidDeviceController1DeviceData(dev, id, data, size);
    };
    // Later looks follow the device notices (FormCreate wires them).
}

// Builds the list on first need. FHidListed is set in the change handler, so later calls return at
// once, as does a call made before CreateHidController.
void TSplitViewForm::EnsureHidListed() {
    if (FHidListed || !FJvHidDeviceController1)
        return;
    // A false result means no change was reported, so the handler is run by hand; otherwise the
    // list would stay unbuilt and the flag unset.
    if (!FJvHidDeviceController1->CheckForChanges())
        JvHidDeviceController1DeviceChange();
}

void TSplitViewForm::JvHidDeviceController1DeviceChange() {
    // Set before Enumerate, so an EnsureHidListed call made during the listing does not start
    // another one.
    FHidListed = true;
    KvHIDDeviceList.clear();
    FHidDeviceObjects.clear();
    FJvHidDeviceController1->Enumerate();
}

bool TSplitViewForm::JvHidDeviceController1Enumerate(TKvHidDevice* HidDev, int32_t) {
    // This text is also the key CheckHID searches by. "Pad" with IDs 0x12AB and 0x34 becomes "Pad
    // VID 0x12AB PID 0x0034".
    const QString name = CleanProductName(HidDev->ProductName()) +
                         QString::asprintf(" VID 0x%.4X PID 0x%.4X", unsigned(HidDev->VendorID()),
                                           unsigned(HidDev->ProductID()));
    KvHIDDeviceList.append(name);
    // Added in the same call as the name, so index k means the same device in both lists.
    FHidDeviceObjects.push_back(FJvHidDeviceController1->Shared(HidDev));
    return true;
}

void TSplitViewForm::JvHidDeviceController1DeviceData(TKvHidDevice* HidDev, uint8_t,
                                                      const uint8_t* Data, uint16_t Size) {
    // The open bridge's own I2C traffic is not the user's data.
    // The library opens the chip's I2C interface, which may not be the one
    // the user picked: every interface of that chip is the bridge's.
    if (FBridgeHandle && (HidDev->DevicePath() == FBridgePath ||
                          (FBridgeVendorID != 0 && HidDev->VendorID() == FBridgeVendorID &&
                           HidDev->ProductID() == FBridgeProductID)))
        return;
    if (Size == 0)
        return;
    QString text;
    // Each byte takes three characters, two hex digits and a space: 0x0A 0xFF is logged as "0A FF
    // ".
    text.reserve(Size * 3);
    for (uint16_t k = 0; k < Size; ++k)
        text += QString::asprintf("%.2X ", unsigned(Data[k]));
    AppendMainLog(text);
}

// Finds the device behind a list text, first match first. The pointer is borrowed from
// FHidDeviceObjects, which the next device change clears, so a caller that keeps the device needs
// a shared handle, as Button2ClickHid takes.
TKvHidDevice* TSplitViewForm::CheckHID(const QString& deviceName) {
    if (!deviceName.contains(QLatin1String("PID")))
        return nullptr;
    // Names are appended before their objects, so the object list can be shorter for a moment; the
    // size check turns that into null.
    for (qsizetype k = 0; k < KvHIDDeviceList.size(); ++k)
        if (KvHIDDeviceList[k].compare(deviceName, Qt::CaseInsensitive) == 0)
            return size_t(k) < FHidDeviceObjects.size() ? FHidDeviceObjects[size_t(k)].get()
                                                        : nullptr;
    return nullptr;
}

void TSplitViewForm::HIDWrite(TKvHidDevice* hidDev, const QByteArray& buf) {
    if (!hidDev)
        return;
    QByteArray report = buf;
    const int length = hidDev->OutputReportByteLength();
    if (length <= 0) {
        AppendMainLog(QStringLiteral("HID write failed: the device takes no output report"));
        return;
    }
    // A report longer than the buffer is sent with zeros after it.
    if (report.size() < length)
        report.append(QByteArray(length - report.size(), '\0'));
    QString error;
    // Exactly length bytes go out. With length 65, a 10-byte buffer is followed by 55 zeros, and
    // of a 100-byte buffer the first 65 are sent.
    if (!hidDev->WriteReport(reinterpret_cast<const uint8_t*>(report.constData()), size_t(length),
                             &error))
        AppendMainLog(QStringLiteral("HID write failed: ") + error);
}

// The result tells whether the name is a listed HID device, not whether the bridge opened. An
// unknown name also clears FCurrentHidDevice.
bool TSplitViewForm::Button2ClickHid(const QString& deviceName, bool open) {
    TKvHidDevice* dev = CheckHID(deviceName);
    FCurrentHidDevice = dev ? FJvHidDeviceController1->Shared(dev) : nullptr;
    if (!FCurrentHidDevice)
        return false;
    if (KvBridge()) {
        const QString port = ExtractPortName(deviceName.trimmed());
        // Stays false after a close or a failed open, so the caption then offers opening again.
        bool opened = false;
        if (open)
            opened = BridgeOpen(FCurrentHidDevice->DevicePath());
        else
            BridgeClose();
        Button2->setText(GetLangCaption(QLatin1String(opened ? "OPRATION_CLOSE" : "OPRATION_OPEN2"),
                                        UILanguage) +
                         QLatin1Char(' ') + port);
    }
    MultiComportProcess(ComboBoxEx1->currentText());
    return true;
}
