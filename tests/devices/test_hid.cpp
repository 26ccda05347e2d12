// HID devices of the main window over a fake HID backend.
#include "devices/KvFakeHid.h"
#include "i2c/KvBridge.h"
#include "platform/KvDeviceNotify.h"
#include "platform/KvHidController.h"
#include "port/KvComPortObj.h"
#include "shell/KvLang.h"
#include "shell/KvSplitViewForm.h"
#include "support/KvSettle.h"
#include "support/KvWait.h"
#include "support/KvWindowFixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace {
// Checks how report descriptors are measured and classified, then how the main window lists,
// reads, writes and follows HID devices. The window tests put devices into the fake backend, build
// a window on it and look at the form, its log and what the fake recorded. Reports reach the log
// through the event loop, so tests wait for text to appear before they check that other text is
// absent.
const QString kBridgeName = QStringLiteral("Bridge VID 0x0403 PID 0x6030");

// Fake is declared before Hid, which refers into it. The window is a local of each test, so it is
// destroyed before the fake is uninstalled.
struct HidWindow : ::testing::Test {
    TFakeHidScope Fake;
    std::shared_ptr<TFakeHidBackend>& Hid = Fake.Hid;
    void SetUp() override { KvInstallBridge(nullptr); }
};

TEST(HidDescriptor, LayoutsAndKinds) {
    struct Case {
        const char* Name;
        std::vector<uint8_t> Descriptor;
        bool Numbered;
        // Expected lengths count one byte before the data, whether or not reports are numbered: 64
        // data bytes give 65, and the numbered reports of 3 and 7 bytes give 4 and 8. Without a
        // report in that direction the length is 0, not 1.
        int In, Out;
        bool KeyboardOrMouse;
    };
    const Case cases[] = {
        {"vendor 64", VendorDescriptor64(), false, 65, 65, false},
        {"keyboard", KeyboardDescriptor(), false, 3, 2, true},
        {"numbered", NumberedDescriptor(), true, 4, 8, false},
        {"empty", {}, false, 0, 0, false},
        // Cut short inside an item: what was read stands, nothing is read past the end.
        {"truncated",
         {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95},
         false,
         0,
         0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const TKvHidReportLayout l = KvParseReportDescriptor(c.Descriptor);
        EXPECT_EQ(l.NumberedReports, c.Numbered);
        EXPECT_EQ(l.InputReportByteLength, c.In);
        EXPECT_EQ(l.OutputReportByteLength, c.Out);
        EXPECT_EQ(KvIsKeyboardOrMouse(l.Collections), c.KeyboardOrMouse);
    }
    // The first number of a pair does not decide alone: 0x01 with 0x02 counts as a mouse or
    // keyboard, while 0x01 with 0x05 does not.
    EXPECT_TRUE(KvIsKeyboardOrMouse({{0x01, 0x02}}));
    EXPECT_FALSE(KvIsKeyboardOrMouse({{0x01, 0x05}, {0x0C, 0x01}}));
}

TEST_F(HidWindow, DeviceAttachedAtStartIsListedAtOnceWithoutSerialDevices) {
    // Added before the window is built, because this test triggers no later check for changes.
    Hid->Add("/dev/hidraw-a", QStringLiteral("Bridge"), 0x0403, 0x6030, VendorDescriptor64());
    TWindowFixture w(0);
    TSplitViewForm& f = *w.Form;
    ASSERT_EQ(f.KvHIDDeviceList, QStringList{kBridgeName});
    const int at = f.ComboBoxEx1->findText(kBridgeName);
    ASSERT_GE(at, 0);
    EXPECT_EQ(ExtractPortName(kBridgeName), QStringLiteral("PID 0x6030"));
    ASSERT_NE(f.CheckHID(kBridgeName), nullptr);
    // The name and "VID" are looked up without regard to case. "PID" is put back in capitals, so
    // the text looked up is "bridge vid 0x0403 PID 0x6030".
    EXPECT_EQ(f.CheckHID(kBridgeName.toLower().replace(QLatin1String("pid"), "PID")),
              f.CheckHID(kBridgeName));
    // A match needs the whole entry: neither a missing PID nor another name with the same numbers
    // finds the device.
    EXPECT_EQ(f.CheckHID(QStringLiteral("Bridge VID 0x0403")), nullptr);
    EXPECT_EQ(f.CheckHID(QStringLiteral("Other VID 0x0403 PID 0x6030")), nullptr);
    EXPECT_EQ(f.CheckHID(kBridgeName)->DevicePath(), QStringLiteral("/dev/hidraw-a"));

    f.ComboBoxEx1->setCurrentIndex(at);
    f.ComboBoxEx1Change();
    EXPECT_EQ(f.Button2->text(),
              GetLangCaption(QStringLiteral("OPRATION_OPEN2"), f.UILanguage) + " PID 0x6030");
    // Without the bridge the button leaves an HID device as it is.
    const QString before = f.Memo1->Text();
    f.Button2Click();
    EXPECT_EQ(f.Button2->text(),
              GetLangCaption(QStringLiteral("OPRATION_OPEN2"), f.UILanguage) + " PID 0x6030");
    EXPECT_EQ(f.Memo1->Text(), before);
    EXPECT_EQ(f.CurrentHidDevice(), f.CheckHID(kBridgeName));
}

TEST_F(HidWindow, InputReportsReachTheMainLog) {
    Hid->Add("/dev/hidraw-a", QStringLiteral("Bridge"), 0x0403, 0x6030, VendorDescriptor64());
    Hid->Add("/dev/hidraw-n", QStringLiteral("Numbered"), 0x1234, 0x0001, NumberedDescriptor());
    TWindowFixture w(0);
    TSplitViewForm& f = *w.Form;
    Hid->Send("/dev/hidraw-a", QByteArray("\x01\xAB\x10", 3));
    // This device has no report IDs, so its first byte 01 is data and is logged.
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.Memo1->Text().contains("01 AB 10 "); }, KvWaitMs));
    // With numbered reports the first byte is the report ID, not data.
    Hid->Send("/dev/hidraw-n", QByteArray("\x01\x5A\xC3\x0F", 4));
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.Memo1->Text().contains("5A C3 0F "); }, KvWaitMs));
    // Means something only after the wait above, when the report is known to be in the log.
    EXPECT_FALSE(f.Memo1->Text().contains("01 5A C3 0F"));
}

TEST_F(HidWindow, OutputReportTakesTheDescriptorsLength) {
    Hid->Add("/dev/hidraw-a", QStringLiteral("Bridge"), 0x0403, 0x6030, VendorDescriptor64());
    Hid->Add("/dev/hidraw-n", QStringLiteral("Numbered"), 0x1234, 0x0001, NumberedDescriptor());
    Hid->Add("/dev/hidraw-i", QStringLiteral("InputOnly"), 0x1234, 0x0002,
             {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 0x08, 0x81, 0x02, 0xC0});
    TWindowFixture w(0);
    TSplitViewForm& f = *w.Form;
    // Longer than either device's output report, so each write has to cut it. The mark in the last
    // byte lies beyond both lengths.
    QByteArray buf(256, '\0');
    buf[0] = 0x00;
    buf[1] = char(0x11);
    buf[2] = char(0x22);
    buf[255] = char(0x7E);
    f.HIDWrite(f.CheckHID(kBridgeName), buf);
    auto written = Hid->WrittenTo("/dev/hidraw-a");
    ASSERT_EQ(written.size(), 1u);
    // Byte 0 stands in the report ID's place and 64 data bytes follow.
    EXPECT_EQ(written[0], buf.left(65));

    f.HIDWrite(f.CheckHID("Numbered VID 0x1234 PID 0x0001"), buf);
    // WrittenTo returns a copy, so it is fetched again after each write.
    written = Hid->WrittenTo("/dev/hidraw-n");
    ASSERT_EQ(written.size(), 1u);
    // 7 data bytes and the report ID.
    EXPECT_EQ(written[0].size(), 8);

    // No device, or one without output reports: nothing is written.
    f.HIDWrite(nullptr, buf);
    f.HIDWrite(f.CheckHID("InputOnly VID 0x1234 PID 0x0002"), buf);
    EXPECT_TRUE(Hid->WrittenTo("/dev/hidraw-i").empty());
    // Looked at once after both calls, so it does not tell which of them logged the failure.
    EXPECT_TRUE(f.Memo1->Text().contains("HID write failed"));
}

TEST_F(HidWindow, KeyboardsAndMiceAreNeverOpened) {
    // One known by its enumeration usage, one only by its descriptor.
    Hid->Add("/dev/hidraw-k", QStringLiteral("Keys"), 0x046D, 0xC31C, KeyboardDescriptor(),
             {{0x01, 0x06}});
    Hid->Add("/dev/hidraw-k2", QStringLiteral("Keys2"), 0x046D, 0xC31D, KeyboardDescriptor());
    // Has no descriptor at all, so only its enumeration usage can tell what it is.
    Hid->Add("/dev/hidraw-m", QStringLiteral("Mouse"), 0x046D, 0xC077, {}, {{0x01, 0x02}});
    Hid->Add("/dev/hidraw-a", QStringLiteral("Bridge"), 0x0403, 0x6030, VendorDescriptor64());
    TWindowFixture w(0);
    TSplitViewForm& f = *w.Form;
    // Keyboards and mice are still listed; they are just not opened.
    EXPECT_EQ(f.KvHIDDeviceList.size(), 4);
    EXPECT_EQ(Hid->OpenCount("/dev/hidraw-k"), 0);
    EXPECT_EQ(Hid->OpenCount("/dev/hidraw-k2"), 0);
    EXPECT_EQ(Hid->OpenCount("/dev/hidraw-m"), 0);
    EXPECT_EQ(Hid->OpenCount("/dev/hidraw-a"), 1);
    // The explicit length matters: taken as a C string, this literal would end at its first byte.
    Hid->Send("/dev/hidraw-k", QByteArray("\x00\x00\x04", 3));
    // A report of a device that is read shows; the keyboard's stays unread.
    Hid->Send("/dev/hidraw-a", QByteArray("\x5A\x5B", 2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.Memo1->Text().contains("5A 5B "); }, KvWaitMs));
    EXPECT_FALSE(f.Memo1->Text().contains("00 00 04"));
    EXPECT_EQ(Hid->OpenCount("/dev/hidraw-k"), 0);
    // Locked only after the last OpenCount, which takes the same mutex and would deadlock under
    // this guard.
    std::lock_guard<std::mutex> g(Hid->M);
    EXPECT_EQ(Hid->Pending["/dev/hidraw-k"].size(), 1u);
}

TEST_F(HidWindow, ChangesRefillTheHidListButNotTheDeviceList) {
    // Node changes in a device folder of our own, seen through inotify.
    QTemporaryDir devDir;
    TKvDeviceWatchOptions watch;
    watch.Udev = false;
    watch.DevDir = devDir.path();
    // Has to come before the window is built for its watcher to start with these options.
    KvSetDeviceWatchDefaults(watch);
    // A destructor restores the defaults even when an ASSERT leaves the test early. Declared
    // before the window, it runs after the window is gone.
    struct TRestore {
        ~TRestore() { KvSetDeviceWatchDefaults({}); }
    } restore;
    Hid->Add("/dev/hidraw-a", QStringLiteral("Bridge"), 0x0403, 0x6030, VendorDescriptor64());
    TWindowFixture w(0);
    TSplitViewForm& f = *w.Form;
    const int entries = f.ComboBoxEx1->count();
    // The line break in the name becomes a space in the list, and both numbers are padded to four
    // hex digits.
    Hid->Add("/dev/hidraw-b", QStringLiteral("Second\nName"), 0xABCD, 0x00EF, VendorDescriptor64());
    ASSERT_TRUE(f.FJvHidDeviceController1->CheckForChanges());
    EXPECT_EQ(f.KvHIDDeviceList,
              (QStringList{kBridgeName, QStringLiteral("Second Name VID 0xABCD PID 0x00EF")}));
    EXPECT_EQ(f.ComboBoxEx1->count(), entries);
    // With nothing changed since the last check, the result is false.
    EXPECT_FALSE(f.FJvHidDeviceController1->CheckForChanges());

    // A device that goes is no longer read, and a report it sent that the window
    // has not handled yet is dropped: the report is read, the device goes before
    // the event loop runs again, then the loop runs.
    Hid->Send("/dev/hidraw-a", QByteArray("\x7A\x7B", 2));
    // Waits up to 5000 rounds of at least 1 ms for the reader to take the report. It sleeps
    // instead of using qWaitFor, which would run the event loop and let the window handle the
    // report too early.
    for (int k = 0; k < 5000; ++k) {
        {
            // Held only for the look at the queue, so the reader can get the mutex during the
            // sleep.
            std::lock_guard<std::mutex> g(Hid->M);
            if (Hid->Pending["/dev/hidraw-a"].empty())
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    {
        // The loop also ends when its rounds are used up, so the queue is checked once more.
        std::lock_guard<std::mutex> g(Hid->M);
        ASSERT_TRUE(Hid->Pending["/dev/hidraw-a"].empty());
    }
    Hid->Remove("/dev/hidraw-a");
    ASSERT_TRUE(f.FJvHidDeviceController1->CheckForChanges());
    EXPECT_EQ(f.CheckHID(kBridgeName), nullptr);
    // Gives the window its chance to handle the report; without this its absence from the log
    // would prove nothing.
    ASSERT_TRUE(KvRunPostedEvents());
    EXPECT_FALSE(f.Memo1->Text().contains("7A 7B"));
    // The device list is rebuilt by this click, and only now loses the first device and gains the
    // second.
    f.Button4Click();
    EXPECT_LT(f.ComboBoxEx1->findText(kBridgeName), 0);
    EXPECT_GE(f.ComboBoxEx1->findText("Second Name VID 0xABCD PID 0x00EF"), 0);

    // Arrivals are looked for when a hidraw node appears.
    Hid->Add("/dev/hidraw-c", QStringLiteral("Third"), 0x0001, 0x0002, VendorDescriptor64());
    // The file only prompts the check. Its name need not match the new device, which comes from
    // the fake backend.
    QFile node(devDir.filePath(QStringLiteral("hidraw7")));
    ASSERT_TRUE(node.open(QIODevice::WriteOnly));
    node.close();
    // One device was left after the removal, so the count of 2 is reached only when the third
    // arrives.
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.KvHIDDeviceList.size() == 2; }, KvWaitMs));
    EXPECT_EQ(f.KvHIDDeviceList.last(), QStringLiteral("Third VID 0x0001 PID 0x0002"));
}

} // namespace
