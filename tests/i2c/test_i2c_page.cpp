// The I2C page of the main window: the bridge library over a simulated FT260,
// the FT260 listed by a fake HID backend.
#include "KvBridgeTable.h"
#include "KvSimFt260.h"
#include "LibKelvaro260.h"
#include "devices/KvFakeHid.h"
#include "i2c/KvBridge.h"
#include "platform/KvHidController.h"
#include "shell/KvLang.h"
#include "shell/KvSplitViewForm.h"
#include "support/KvWindowFixture.h"

#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Drives the I2C page as a user would: select the device, open the bridge, fill the boxes and
// press the button. Two fakes stand behind one device path: the HID backend makes the window list
// the device, and the simulated chip answers the bridge library when that path is opened. Tests
// compare the reports the chip received with the lines added to the main log. Opening also sends
// reports, so OpenBridge clears the record before a test's own operation.
const QString kFt260 = QStringLiteral("FT260 VID 0x0403 PID 0x6030");
// The transport factory in SetUp compares with the same text, so the two have to change together.
const QString kPath = QStringLiteral("/dev/hidraw-ft");

// The simulated chip is shared by the fixture, the transport factory and each open transport, so
// tests can still inspect it after the bridge is closed.
struct I2CPage : ::testing::Test {
    TFakeHidScope Fake;
    std::shared_ptr<TSimFt260> Sim = std::make_shared<TSimFt260>();
    std::unique_ptr<TWindowFixture> W;
    // Points into W and is invalid once TearDown has reset it.
    TSplitViewForm* F = nullptr;
    bool Bridge = true;

    // The device, the transport factory and the bridge are in place before the window is built, so
    // it finds them from the start.
    void SetUp() override {
        Fake.Hid->Add(kPath.toStdString(), QStringLiteral("FT260"), 0x0403, 0x6030,
                      VendorDescriptor64());
        kv260::SetTransportFactory([sim = Sim](const std::string& path) {
            return path == "/dev/hidraw-ft" ? std::make_unique<TSimTransport>(sim) : nullptr;
        });
        // Shorter than the 3000 ms that TearDown sets, so a transfer that gets no answer does not
        // hold up the tests.
        kv260::SetTransferTimeout(std::chrono::milliseconds(300));
        KvInstallBridge(&Kelvaro260Bridge());
        W = std::make_unique<TWindowFixture>(0);
        F = W->Form.get();
        // Each register holds 0xA0 plus its number, cut to 8 bits, so logged data shows where it
        // was read: register 0x05 gives A5 and 0x10 gives B0.
        for (int k = 0; k < 256; ++k)
            Sim->Regs[size_t(k)] = uint8_t(0xA0 + k);
    }
    void TearDown() override {
        // The window goes first, while the bridge and transport factory it may still use are
        // installed.
        W.reset();
        KvInstallBridge(nullptr);
        kv260::SetTransportFactory(nullptr);
        kv260::SetTransferTimeout(std::chrono::milliseconds(3000));
    }
    void SelectFt260() {
        F->ComboBoxEx1->setCurrentIndex(F->ComboBoxEx1->findText(kFt260));
        F->ComboBoxEx1Change();
    }
    // A failed ASSERT in here leaves only this helper; the calling test runs on.
    void OpenBridge() {
        SelectFt260();
        F->Button2Click();
        ASSERT_TRUE(F->BridgeIsOpen());
        Sim->Clear();
    }
    // The main log's lines from the last one containing `from` on.
    QStringList LinesFrom(const QString& from) const {
        const QStringList lines = F->Memo1->Text().split(QStringLiteral("\r\n"));
        // Stays -1 when no line matches, which gives an empty list. Later matches overwrite
        // earlier ones, so the result starts at the newest.
        qsizetype at = -1;
        for (qsizetype k = 0; k < lines.size(); ++k)
            if (lines[k].contains(from))
                at = k;
        if (at < 0)
            return {};
        QStringList out = lines.mid(at);
        // A log that ends in a line break splits into an empty last entry, which would upset the
        // line counts in the tests.
        while (!out.isEmpty() && out.last().isEmpty())
            out.removeLast();
        return out;
    }
    // The operation is an index into the list: 0 reads, 1 writes, 2 is "Test Connection". All
    // boxes are filled each time, so nothing is left over from an earlier run.
    void Run(const QString& address, const QString& count, const QString& memo, int op) {
        F->ComboBox10->setEditText(address);
        F->ComboBox11->setEditText(count);
        F->Memo5->setPlainText(memo);
        F->ComboBox12->setCurrentIndex(op);
        F->Button16Click();
    }
};

// Each operation of the list, pressed with the values the boxes start with:
// what reaches the bridge and what the main log says.
TEST_F(I2CPage, OperationsWithTheStartValues) {
    // Only I2C is spoken: the protocol list shows it and cannot be changed.
    EXPECT_FALSE(F->ComboBox9->isEnabled());
    EXPECT_EQ(F->ComboBox9->currentText(), QStringLiteral("I2C"));
    EXPECT_FALSE(F->ComboBox12->isEditable());
    EXPECT_EQ(F->ComboBox12->currentIndex(), 0);
    OpenBridge();
    struct Case {
        const char* item; // what the list calls it
        std::vector<std::vector<uint8_t>> reports;
        QStringList log; // line ends, from the operation's first line
    };
    // The address box holds one byte, so nothing selects a register; the
    // data box holds "Kelvaro".
    const Case cases[] = {
        {"Read",
         {{0xC2, 0x40, 0x06, 0x01, 0x00}},
         {"Readed datas from device 0x40,0x00 1/1", "A0 "}},
        {"Write",
         {{0xD1, 0x40, 0x06, 0x07, 'K', 'e', 'l', 'v', 'a', 'r', 'o', 0x00}},
         {"Writen datas to device 0x40 7/7", "4B 65 6C 76 61 72 6F "}},
        {"Test Connection", {}, {}},
    };
    // Also protects the loop below, which uses the list's index to pick from cases.
    ASSERT_EQ(F->ComboBox12->count(), int(std::size(cases)));
    for (int k = 0; k < F->ComboBox12->count(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.item);
        EXPECT_EQ(F->ComboBox12->itemText(k), QLatin1String(c.item));
        Sim->Clear();
        // Clear does not touch the pointer, and each operation may move it. The read expects A0,
        // the content of register 0.
        Sim->Pointer = 0;
        F->AppendMainLog(QStringLiteral("before %1").arg(k));
        F->ComboBox12->setCurrentIndex(k);
        F->Button16Click();
        EXPECT_EQ(Sim->ReportsSent(), c.reports);
        // The log keeps growing, so a marker line separates the operations; mid(1) drops the
        // marker itself.
        const QStringList lines = LinesFrom(QStringLiteral("before %1").arg(k)).mid(1);
        // Has to hold before the loop, which indexes both lists together. For "Test Connection"
        // both are empty.
        ASSERT_EQ(lines.size(), c.log.size()) << lines.join(QLatin1Char('|')).toStdString();
        for (qsizetype i = 0; i < lines.size(); ++i)
            EXPECT_TRUE(lines[i].endsWith(c.log[i])) << lines[i].toStdString();
    }
    // The write landed: its first byte chose the register, the rest followed.
    EXPECT_EQ(Sim->Regs['K'], 'e');
    EXPECT_EQ(Sim->Regs['K' + 5], 'o');
}

TEST_F(I2CPage, OpenAndCloseTheBridgeWithTheButton) {
    SelectFt260();
    const QString open2 = GetLangCaption(QStringLiteral("OPRATION_OPEN2"), F->UILanguage);
    const QString close = GetLangCaption(QStringLiteral("OPRATION_CLOSE"), F->UILanguage);
    EXPECT_EQ(F->Button2->text(), open2 + " PID 0x6030");
    F->Button2Click();
    EXPECT_TRUE(F->BridgeIsOpen());
    EXPECT_EQ(F->Button2->text(), close + " PID 0x6030");
    // Only the end of the line is compared. If no line matched, value(0) gives an empty string and
    // the check fails without reading out of range.
    EXPECT_EQ(LinesFrom("Open device").value(0).right(QString("Open device /dev/hidraw-ft").size()),
              QStringLiteral("Open device /dev/hidraw-ft"));
    // The open initialised the chip at 200 kbit/s.
    EXPECT_EQ(Sim->Features.back(), (std::vector<uint8_t>{0xA1, 0x22, 200, 0}));
    // Choosing the device again offers to open it again.
    F->ComboBoxEx1Change();
    EXPECT_EQ(F->Button2->text(), open2 + " PID 0x6030");
    F->Button2Click(); // opens afresh: the first handle is closed, not left behind
    // Two opens with one transport alive show that the second open released the first.
    EXPECT_EQ(Sim->Live, 1);
    F->Button2Click();
    EXPECT_FALSE(F->BridgeIsOpen());
    EXPECT_EQ(Sim->Live, 0);
    EXPECT_EQ(F->Button2->text(), open2 + " PID 0x6030");
}

TEST_F(I2CPage, FailedOpenIsReportedAndLeavesTheBridgeClosed) {
    // Replaces the factory from SetUp, so the device is still listed but no transport can be made
    // for it.
    kv260::SetTransportFactory([](const std::string&) { return nullptr; });
    SelectFt260();
    F->Button2Click();
    EXPECT_FALSE(F->BridgeIsOpen());
    EXPECT_FALSE(F->Memo1->Text().contains("Open device /dev/hidraw-ft"));
    const QStringList lines = LinesFrom("Can not open device /dev/hidraw-ft");
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains("cannot be opened"));
    EXPECT_EQ(F->Button2->text(),
              GetLangCaption(QStringLiteral("OPRATION_OPEN2"), F->UILanguage) + " PID 0x6030");
    // An operation now says that the bridge is not open and calls nothing.
    Run("0x40 10", "2", "", 0);
    // LinesFrom starts at the last match, here still the failed open. Each operation adds one line
    // after it, so the count goes from 1 to 2 and then 3.
    EXPECT_EQ(LinesFrom("Can not open device").size(), 2);
    EXPECT_TRUE(LinesFrom("Can not open device").last().contains("not open"));
    Run("0x40", "1", "01", 1);
    EXPECT_EQ(LinesFrom("Can not open device").size(), 3);
    EXPECT_TRUE(Sim->ReportsSent().empty());
}

TEST_F(I2CPage, ReadsRegisters) {
    OpenBridge();
    // The address box is read as hex, first the device address and then the register. The count is
    // decimal.
    Run("0x40 10", "2", "", 0);
    QStringList lines = LinesFrom("Readed datas from device");
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith("Readed datas from device 0x40,0x10 2/2"));
    EXPECT_TRUE(lines[1].endsWith("B0 B1 "));
    auto reports = Sim->ReportsSent();
    ASSERT_EQ(reports.size(), 2u);
    // Selecting the register is a write of its own, one byte 0x10 padded to four. Its flag 0x02
    // has no stop bit, so the read request follows as the second report.
    EXPECT_EQ(reports[0], (std::vector<uint8_t>{0xD0, 0x40, 0x02, 0x01, 0x10, 0, 0, 0}));
    EXPECT_EQ(reports[1][0], 0xC2);
    EXPECT_EQ(reports[1][3], 2);

    // One address byte: no register select, register shown as 0x00.
    Sim->Clear();
    // With no register selected the chip reads at its pointer, so register 5 answers with A5.
    Sim->Pointer = 0x05;
    Run("0x40", "1", "", 0);
    lines = LinesFrom("Readed datas from device");
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith("Readed datas from device 0x40,0x00 1/1"));
    EXPECT_TRUE(lines[1].endsWith("A5 "));
    EXPECT_EQ(Sim->ReportsSent().size(), 1u);

    // Twenty bytes make two data lines of 16 and 4.
    Run("40 00", "20", "", 0);
    lines = LinesFrom("Readed datas from device");
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[1].endsWith("A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF "));
    EXPECT_TRUE(lines[2].endsWith("B0 B1 B2 B3 "));

    // No address: nothing read, nothing logged.
    Sim->Clear();
    const QString before = F->Memo1->Text();
    Run("", "2", "", 0);
    EXPECT_EQ(F->Memo1->Text(), before);
    EXPECT_TRUE(Sim->ReportsSent().empty());
}

TEST_F(I2CPage, FailedReadLogsNoData) {
    OpenBridge();
    // The simulated device is at 0x40, so nobody acknowledges 0x50.
    Run("0x50", "2", "", 0);
    QStringList lines = LinesFrom("Readed datas from device");
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith("Readed datas from device 0x50,0x00 0/2"));
    EXPECT_TRUE(lines[1].contains("I2C read failed"));
    EXPECT_TRUE(lines[1].contains("acknowledge"));
    // The register select already fails.
    Run("0x50 10", "2", "", 0);
    lines = LinesFrom("Readed datas from device");
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith("0x50,0x10 0/2"));
    // The chip answers unacknowledged reads with 0xFF bytes; these must not be logged as data.
    EXPECT_FALSE(lines[1].contains("FF"));
}

TEST_F(I2CPage, ReadCountIsLimitedToTheBuffer) {
    OpenBridge();
    Run("0x40 00", "2000", "", 0);
    // The cut from 2000 to 1024 is itself reported in the log.
    EXPECT_FALSE(LinesFrom("Read count 2000").isEmpty());
    const QStringList lines = LinesFrom("Readed datas from device");
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines[0].endsWith("0x40,0x00 1024/1024"));
    // One heading line and 64 rows of 16 bytes.
    EXPECT_EQ(lines.size(), 1 + 1024 / 16);
    const auto reports = Sim->ReportsSent();
    // The last report is the read request, after the register select. Its count is low byte first:
    // 0x00, 0x04 is 1024.
    EXPECT_EQ(reports.back(), (std::vector<uint8_t>{0xC2, 0x40, 0x07, 0x00, 0x04}));
}

TEST_F(I2CPage, WritesRegisters) {
    OpenBridge();
    // The register from the address box goes out in front of the memo's bytes, which makes three
    // bytes. The count box says 1 and has no influence on a write.
    Run("40 10", "1", "01 02", 1);
    QStringList lines = LinesFrom("Writen datas to device");
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith("Writen datas to device 0x40 3/3"));
    EXPECT_TRUE(lines[1].endsWith("10 01 02 "));
    auto reports = Sim->ReportsSent();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], (std::vector<uint8_t>{0xD0, 0x40, 0x06, 0x03, 0x10, 0x01, 0x02, 0}));
    EXPECT_EQ(Sim->Regs[0x10], 0x01);
    EXPECT_EQ(Sim->Regs[0x11], 0x02);

    // Lines of the memo are joined; 100 bytes go out as 60 and 40.
    Sim->Clear();
    QString memo;
    // Two hex digits per byte, with a line break after each tenth, so the memo has ten lines.
    for (int k = 0; k < 100; ++k)
        memo += QString::asprintf("%.2X%s", k, k % 10 == 9 ? "\n" : " ");
    Run("0x40", "1", memo, 1);
    lines = LinesFrom("Writen datas to device");
    EXPECT_TRUE(lines.value(0).endsWith("Writen datas to device 0x40 100/100"));
    reports = Sim->ReportsSent();
    ASSERT_EQ(reports.size(), 2u);
    // Only the first part carries 0x02 and only the last 0x04, the stop. The chip takes byte 00 as
    // the register, stores 59 bytes from register 0 on, and continues with the other 40 at
    // register 59.
    EXPECT_EQ(reports[0][2], 0x02);
    EXPECT_EQ(reports[0][3], 60);
    EXPECT_EQ(reports[1][2], 0x04);
    EXPECT_EQ(reports[1][3], 40);

    // No address: device address 0, where nobody answers; the failure is not taken for success.
    Sim->Clear();
    Run("", "1", "01 02", 1);
    reports = Sim->ReportsSent();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0][1], 0x00);
    lines = LinesFrom("Writen datas to device");
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith("Writen datas to device 0x00 0/2"));
    EXPECT_TRUE(lines[1].contains("I2C write failed"));
}

TEST_F(I2CPage, TestConnectionDoesNothing) {
    OpenBridge();
    const QString before = F->Memo1->Text();
    // The boxes hold values that would be valid for a read or a write, so the silence comes from
    // the operation chosen.
    Run("0x40 10", "2", "01", 2);
    EXPECT_EQ(F->Memo1->Text(), before);
    EXPECT_TRUE(Sim->ReportsSent().empty());
}

TEST_F(I2CPage, NonNumericCountEndsTheOperation) {
    OpenBridge();
    for (const char* count : {"", "abc", "1.5"}) {
        Run("0x40 10", count, "", 0);
        // Checks the quoted count as well as the message, so a line left by an earlier round
        // cannot pass for this one.
        EXPECT_TRUE(LinesFrom("is not a valid integer value")
                        .value(0)
                        .contains(QStringLiteral("'%1' is not a valid integer value").arg(count)));
    }
    EXPECT_TRUE(Sim->ReportsSent().empty());
}

TEST_F(I2CPage, SerialDeviceCurrentDoesNothing) {
    OpenBridge();
    // Pressing the button on a device that is no HID device forgets the HID device.
    F->ComboBoxEx1->addItem(QStringLiteral("Virtual Serial Port (/dev/none)"));
    F->ComboBoxEx1->setCurrentIndex(F->ComboBoxEx1->count() - 1);
    F->Button2Click();
    EXPECT_EQ(F->CurrentHidDevice(), nullptr);
    // Taken after the button press, so anything the press itself logged does not count as a
    // change.
    const QString before = F->Memo1->Text();
    Run("0x40 10", "2", "", 0);
    Run("0x40 10", "2", "01", 1);
    EXPECT_EQ(F->Memo1->Text(), before);
    EXPECT_TRUE(Sim->ReportsSent().empty());
}

TEST_F(I2CPage, ProgramWithoutBridgeParsesAndStops) {
    // SetUp has already installed the bridge and built the window, so this also shows that
    // removing it later takes effect.
    KvInstallBridge(nullptr);
    SelectFt260();
    F->Button2Click();
    EXPECT_FALSE(F->BridgeIsOpen());
    EXPECT_FALSE(F->Memo1->Text().contains("Open device"));
    EXPECT_EQ(F->Button2->text(),
              GetLangCaption(QStringLiteral("OPRATION_OPEN2"), F->UILanguage) + " PID 0x6030");
    const QString before = F->Memo1->Text();
    Run("0x40 10", "2", "", 0);
    Run("0x40 10", "2", "01", 1);
    EXPECT_EQ(F->Memo1->Text(), before);
    // The count is still checked without a bridge: a bad one is reported, while the good ones
    // above left the log unchanged.
    Run("0x40 10", "x", "", 0);
    EXPECT_TRUE(F->Memo1->Text().contains("'x' is not a valid integer value"));
    EXPECT_TRUE(Sim->ReportsSent().empty());
    EXPECT_EQ(Sim->Live, 0);
}

TEST_F(I2CPage, KeyFiltersLetThroughTheirCharacters) {
    struct Case {
        // The character offered to both filters, followed by whether each box should accept it.
        char16_t In;
        bool Address, Count;
    };
    const Case cases[] = {{u'0', true, true},  {u'9', true, true},   {u'a', true, false},
                          {u'F', true, false}, {u'g', false, false}, {u'x', false, false},
                          {u' ', true, false}, {8, true, true},      {u'-', false, false}};
    for (const Case& c : cases) {
        // The filters change their argument in place, so each gets its own copy. A refused
        // character becomes 13.
        QChar a(c.In), n(c.In);
        F->ComboBox10KeyPress(a);
        F->ComboBox11KeyPress(n);
        EXPECT_EQ(a, c.Address ? QChar(c.In) : QChar(13)) << int(c.In);
        EXPECT_EQ(n, c.Count ? QChar(c.In) : QChar(13)) << int(c.In);
    }
    // Typed into the boxes, refused characters do not appear.
    F->ComboBox10->setEditText(QString());
    // The x is refused too, so "0x40" cannot be typed although the tests can set it as text.
    QTest::keyClicks(F->ComboBox10->lineEdit(), "4x0 g1z0");
    EXPECT_EQ(F->ComboBox10->currentText(), QStringLiteral("40 10"));
    F->ComboBox11->setEditText(QString());
    // Unlike the address box, the count box refuses spaces, so the digits close up.
    QTest::keyClicks(F->ComboBox11->lineEdit(), "1a2 3");
    EXPECT_EQ(F->ComboBox11->currentText(), QStringLiteral("123"));
}

TEST_F(I2CPage, AppendMainLogHexWritesRowsOfSixteen) {
    uint8_t bytes[33];
    for (int k = 0; k < 33; ++k)
        bytes[k] = uint8_t(k);
    F->AppendMainLog(QStringLiteral("marker"));
    // A length of 0 adds no line, not even an empty one.
    F->AppendMainLogHex(bytes, 0);
    EXPECT_EQ(LinesFrom("marker").size(), 1);
    F->AppendMainLogHex(bytes, 33);
    const QStringList lines = LinesFrom("marker");
    // The marker and three rows, since 33 bytes split into 16, 16 and 1.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[2].endsWith("10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F "));
    EXPECT_TRUE(lines[3].endsWith("20 "));
}

TEST_F(I2CPage, OpenBridgesOwnReportsAreNotShown) {
    OpenBridge();
    // Counts the reports the window has handled, shown or not.
    auto handled = std::make_shared<int>(0);
    // A copy of the window's own handler, which the replacement calls first.
    auto shown = F->FJvHidDeviceController1->OnDeviceData;
    F->FJvHidDeviceController1->OnDeviceData =
        [shown, handled](TKvHidDevice* dev, uint8_t id, const uint8_t* data, uint16_t size) {
            shown(dev, id, data, size);
            // Counted after the window's handler returns, so once the count is seen, whatever it
            // logs is already in the log.
            ++*handled;
        };
    Fake.Hid->Send(kPath.toStdString(), QByteArray("\xD0\x02\x5A\x5B", 4));
    // Text that must not appear cannot be waited for, so the test waits for the count instead.
    ASSERT_TRUE(QTest::qWaitFor([&] { return *handled == 1; }, 5000));
    EXPECT_FALSE(F->Memo1->Text().contains("D0 02 5A 5B"));
    F->Button2Click(); // closed: the device's reports are shown again
    Fake.Hid->Send(kPath.toStdString(), QByteArray("\xD0\x02\x6C\x6D", 4));
    EXPECT_TRUE(QTest::qWaitFor([&] { return F->Memo1->Text().contains("D0 02 6C 6D "); }, 5000));
    // Both reports went through the handler, so the first was held back from the log and not lost
    // on the way.
    EXPECT_EQ(*handled, 2);
    // Closing the bridge does not bring up the report that was hidden earlier.
    EXPECT_FALSE(F->Memo1->Text().contains("D0 02 5A 5B"));
}

} // namespace
