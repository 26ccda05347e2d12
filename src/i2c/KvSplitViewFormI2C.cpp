// I2C bridge page of the main window.
#include "shell/KvSplitViewForm.h"

#include "i2c/KvBridge.h"
#include "platform/KvHidController.h"
#include "sendtools/KvHexTools.h"

#include <QKeyEvent>
#include <QLineEdit>

#include <array>
#include <functional>

namespace {
// Size of the transfer buffer in Button16Click, and so the upper limit for one read.
constexpr int kDataBufferSize = 1024;
constexpr uint32_t kFlagStart = 2;
// A register read uses the first two flags apart: the register byte goes out with START alone, the
// data come back with STOP. A plain write carries both in one transfer.
constexpr uint32_t kFlagStop = 4;
constexpr uint32_t kFlagStartStop = 6;
constexpr uint32_t kI2CClockKbps = 200;

// Runs a key-press handler of the page on the characters typed into a box.
class TKvKeyFilter : public QObject {
public:
    // The parent owns the filter, so it lives as long as the combo box it watches.
    TKvKeyFilter(QObject* parent, std::function<void(QChar&)> handler)
        : QObject(parent), FHandler(std::move(handler)) {}

protected:
    // Returning true swallows the key press; false lets the box handle it. The handler gets a copy
    // of the character and refuses it by changing it to 13. A change to another value would not
    // reach the box.
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, e);
        auto* k = static_cast<QKeyEvent*>(e);
        const QString text = k->text();
        // Shortcuts such as paste are not typed characters.
        if (text.size() != 1 || (k->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
            return false;
        QChar c = text[0];
        // Control characters other than backspace skip the handler. A real Enter (13) therefore
        // passes, and 13 after the handler can only mean a refusal.
        if (c.unicode() < 0x20 && c.unicode() != 8)
            return false;
        FHandler(c);
        return c.unicode() == 13; // refused: the box does not insert it
    }

private:
    std::function<void(QChar&)> FHandler;
};

// Builds the reason for a log line, for example "error (status 5)" when the table has no
// StatusText or it returns null.
QString StatusReason(const TKvBridgeApi* api, int status) {
    const char* text = api->StatusText ? api->StatusText(status) : nullptr;
    return QStringLiteral("%1 (status %2)")
        .arg(text ? QString::fromUtf8(text) : QStringLiteral("error"))
        .arg(status);
}

const char* const kNotOpen = "The I2C bridge is not open, please open the HID device first.";
} // namespace

// Fills the page with its start values and wires its events. The two combo boxes must be made
// editable before their filters are installed, because lineEdit() is null for a box that is not
// editable.
void TSplitViewForm::ConnectI2CHandlers() {
    Label7->setText(QStringLiteral("通讯协议"));
    Label8->setText(QStringLiteral("器件地址"));
    Label11->setText(QStringLiteral("读字节数"));
    Label18->setText(QStringLiteral("操作类型"));
    ComboBox9->clear();
    ComboBox9->addItems(
        {"I2C", "SPI", "RS232", "RS485", "RS422", "CAN", "IRDA", "ZigBee", "Wireless", "ModBus"});
    ComboBox9->setCurrentIndex(0);
    ComboBox9->setEnabled(false);
    ComboBox10->setEditable(true);
    ComboBox10->setEditText(QStringLiteral("0x40"));
    ComboBox11->setEditable(true);
    ComboBox11->setEditText(QStringLiteral("1"));
    ComboBox12->setEditable(false);
    ComboBox12->clear();
    // Button16Click switches on the index, so the order of these entries decides which operation
    // runs.
    ComboBox12->addItems({"Read", "Write", "Test Connection"});
    ComboBox12->setCurrentIndex(0);
    // "Kelvaro" in bytes.
    Memo5->setPlainText(QStringLiteral("4B 65 6C 76\n61 72 6F"));
    Memo5->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Button16->setText(QStringLiteral("发送操作"));
    ComboBox10->lineEdit()->installEventFilter(
        new TKvKeyFilter(ComboBox10, [this](QChar& key) { ComboBox10KeyPress(key); }));
    ComboBox11->lineEdit()->installEventFilter(
        new TKvKeyFilter(ComboBox11, [this](QChar& key) { ComboBox11KeyPress(key); }));
    connect(Button16, &QPushButton::clicked, this, [this] { Button16Click(); });
}

// Lets through hex digits, spaces between bytes and backspace (8); the 13 put into Key tells
// TKvKeyFilter to drop the character.
void TSplitViewForm::ComboBox10KeyPress(QChar& Key) {
    const char16_t c = Key.unicode();
    const bool allowed = c == 8 || c == u' ' || (c >= u'0' && c <= u'9') ||
                         (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
    if (!allowed)
        Key = QChar(13);
}

void TSplitViewForm::ComboBox11KeyPress(QChar& Key) {
    const char16_t c = Key.unicode();
    if (!(c == 8 || (c >= u'0' && c <= u'9')))
        Key = QChar(13);
}

// Logs 16 bytes to a line: 20 bytes give one line of 16 and one of 4, and a count of 0 logs
// nothing.
void TSplitViewForm::AppendMainLogHex(const uint8_t* bytes, int count) {
    QString line;
    for (int k = 0; k < count; ++k) {
        line += QString::asprintf("%.02X ", unsigned(bytes[k]));
        if (k % 16 == 15) {
            AppendMainLog(line);
            line.clear();
        }
    }
    if (!line.isEmpty())
        AppendMainLog(line);
}

// Opens and initialises the bridge, and stores the handle only after both steps succeeded. Without
// an installed table it returns false and logs nothing.
bool TSplitViewForm::BridgeOpen(const QString& devicePath) {
    const TKvBridgeApi* api = KvBridge();
    if (!api)
        return false;
    // One bridge at a time: an earlier handle is not left behind.
    BridgeClose();
    // Starts as null so that a success status that delivers no handle is also treated as a
    // failure.
    void* handle = nullptr;
    const std::wstring path = devicePath.toStdWString();
    int st = api->OpenByDevicePath(path.c_str(), &handle);
    if (st != 0 || !handle) {
        AppendMainLog(QStringLiteral("Can not open device ") + devicePath + QStringLiteral(": ") +
                      StatusReason(api, st));
        return false;
    }
    st = api->I2CMaster_Init(handle, kI2CClockKbps);
    if (st != 0) {
        // The handle is not yet in FBridgeHandle, so BridgeClose could not release it later.
        api->Close(handle);
        AppendMainLog(QStringLiteral("Can not open device ") + devicePath +
                      QStringLiteral(": I2C initialisation failed, ") + StatusReason(api, st));
        return false;
    }
    FBridgeHandle = handle;
    FBridgePath = devicePath;
    // Both IDs stay 0 when no listed device has this path.
    FBridgeVendorID = FBridgeProductID = 0;
    for (const QString& name : KvHIDDeviceList)
        if (TKvHidDevice* dev = CheckHID(name); dev && dev->DevicePath() == devicePath) {
            FBridgeVendorID = dev->VendorID();
            FBridgeProductID = dev->ProductID();
        }
    AppendMainLog(QStringLiteral("Open device ") + devicePath);
    return true;
}

// May be called with nothing open. Clearing the handle keeps a second call from closing it twice.
void TSplitViewForm::BridgeClose() {
    const TKvBridgeApi* api = KvBridge();
    if (!api || !FBridgeHandle)
        return;
    api->Close(FBridgeHandle);
    FBridgeHandle = nullptr;
    FBridgePath.clear();
}

// Reads and checks the input boxes first, then runs the operation chosen in ComboBox12. The first
// address byte is the device, an optional second one the register: "40 10" means register 0x10 of
// device 0x40.
void TSplitViewForm::Button16Click() {
    std::array<uint8_t, 10> address{};
    std::array<uint8_t, kDataBufferSize> data{};
    const qsizetype a = ParseHexText(ComboBox10->currentText().trimmed(), address);
    const QString countText = ComboBox11->currentText().trimmed();
    bool ok = false;
    // The count is checked before the operation is looked at, so a write also needs a valid
    // integer in this box.
    int readCount = countText.toInt(&ok, 10);
    if (!ok) {
        AppendMainLog(QStringLiteral("'") + countText +
                      QStringLiteral("' is not a valid integer value"));
        return;
    }
    // The space added after each line keeps bytes of neighbouring lines apart: "76" and "61"
    // become "76 61", not "7661".
    QString joined;
    for (const QString& line : Memo5->toPlainText().split(QLatin1Char('\n')))
        joined += line.trimmed() + QLatin1Char(' ');
    // With a register, parsing starts at data[1] and leaves data[0] for the register byte, so 1023
    // bytes remain for the data.
    const qsizetype n = a >= 2 ? ParseHexText(joined, std::span<uint8_t>(data).subspan(1))
                               : ParseHexText(joined, data);
    // The program without the bridge stops after reading its inputs.
    const TKvBridgeApi* api = KvBridge();
    if (!api || !FCurrentHidDevice)
        return;
    const uint8_t device = address[0];
    const uint8_t reg = address[1];
    switch (ComboBox12->currentIndex()) {
    case 0: { // Read
        if (a == 0)
            return;
        if (!FBridgeHandle) {
            AppendMainLog(QLatin1String(kNotOpen));
            return;
        }
        // Must come before the casts to uint32_t, which would turn -1 into a huge count.
        if (readCount < 0) {
            AppendMainLog(QStringLiteral("'") + countText +
                          QStringLiteral("' is not a valid read count"));
            return;
        }
        if (readCount > kDataBufferSize) {
            AppendMainLog(QStringLiteral("Read count %1 is larger than the data buffer, %2 bytes "
                                         "are read")
                              .arg(readCount)
                              .arg(kDataBufferSize));
            readCount = kDataBufferSize;
        }
        // Captures by reference, so it prints the read count after the cut to the buffer size. The
        // register shows as 0x00 when none was entered.
        const auto readLine = [&](uint32_t got) {
            AppendMainLog(
                QStringLiteral("Readed datas from device ") +
                QString::asprintf("0x%.02X,0x%.02X", unsigned(device), unsigned(a >= 2 ? reg : 0)) +
                QStringLiteral(" %1/%2").arg(got).arg(readCount));
        };
        // Selects the register by writing its number without STOP. The bus stays held, and the
        // read that follows continues the same exchange.
        if (a >= 2) {
            data[0] = reg;
            uint32_t written = 0;
            const int st =
                api->I2CMaster_Write(FBridgeHandle, device, kFlagStart, data.data(), 1, &written);
            if (st != 0) {
                readLine(0);
                AppendMainLog(QStringLiteral("I2C register select failed: ") +
                              StatusReason(api, st));
                return;
            }
        }
        uint32_t got = 0;
        const int st = api->I2CMaster_Read(FBridgeHandle, device, kFlagStop, data.data(),
                                           uint32_t(readCount), &got);
        // Bounds the reported count by the requested one, so the hex dump stays inside the buffer.
        got = std::min<uint32_t>(got, uint32_t(readCount));
        readLine(got);
        if (st == 0)
            AppendMainLogHex(data.data(), int(got));
        else
            AppendMainLog(QStringLiteral("I2C read failed: ") + StatusReason(api, st));
        break;
    }
    case 1: { // Write
        if (!FBridgeHandle) {
            AppendMainLog(QLatin1String(kNotOpen));
            return;
        }
        // The register byte counts as written data. Three data bytes with a register make asked 4,
        // so the log shows "4/4" on success and the dump begins with the register.
        uint32_t asked = uint32_t(n);
        if (a >= 2) {
            data[0] = reg;
            asked = uint32_t(n + 1);
        }
        uint32_t written = 0;
        const int st = api->I2CMaster_Write(FBridgeHandle, device, kFlagStartStop, data.data(),
                                            asked, &written);
        written = std::min(written, asked);
        AppendMainLog(QStringLiteral("Writen datas to device ") +
                      QString::asprintf("0x%.02X", unsigned(device)) +
                      QStringLiteral(" %1/%2").arg(written).arg(asked));
        // After a failure the count line above still tells how far the write came, but the bytes
        // are not listed.
        if (st == 0)
            AppendMainLogHex(data.data(), int(written));
        else
            AppendMainLog(QStringLiteral("I2C write failed: ") + StatusReason(api, st));
        break;
    }
    default: // Test Connection does nothing
        break;
    }
}
