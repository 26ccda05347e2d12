// --open and --baud on the main window over real pseudo-terminals.
#include "app/KvCommandLine.h"
#include "logview/KvMessage.h"
#include "net/KvSer2Net.h"
#include "platform/KvDeviceEnum.h"
#include "port/KvComPortObj.h"
#include "shell/KvSplitViewForm.h"
#include "shell/KvWorkspaceCommand.h"
#include "support/KvPrint.h"
#include "support/KvPty.h"
#include "support/KvWindowFixture.h"

#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// Parses the arguments and opens as the program does once its window is up;
// collects the message boxes that would have been shown.
QStringList OpenFromCommandLine(TSplitViewForm& form, const QStringList& args) {
    TKvCommandLine line(QStringLiteral("Kelvaro64"));
    EXPECT_EQ(line.Parse(QStringList{QStringLiteral("Kelvaro64")} + args),
              TKvCommandLine::TAction::Run);
    QStringList messages;
    const TKvMessageHook old =
        KvSetMessageHook([&messages](const QString&, const QString& text) { messages << text; });
    line.OpenDevice(form);
    KvSetMessageHook(old);
    return messages;
}

QStringList MainLogLines(const TSplitViewForm& form) {
    return form.Memo1->Text().split(QStringLiteral("\r\n"));
}
} // namespace

TEST(OpenFromCommandLine, ListedDevices) {
    // How the device is named on the command line, by the fixture's pty path.
    enum class TName { Path, FullName, UpperCaseName, Link };
    struct Case {
        TName name;
        const char* baud; // nullptr: not given, a new device's own rate
        unsigned speed;
        const char* rateText;
    } cases[] = {
        {TName::Path, nullptr, 9600, "9600"},
        {TName::Path, "9600", 9600, "9600"},
        {TName::Path, "250000", 250000, "250000"},
        {TName::FullName, "57600", 57600, "57600"},
        {TName::UpperCaseName, "115200", 115200, "115200"},
        {TName::Link, "1200", 1200, "1200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.name) << " " << (c.baud ? c.baud : "-"));
        TWindowFixture w(1);
        TSplitViewForm& f = *w.Form;
        const int items = f.ComboBox1->count();
        QString device = w.Paths[0];
        if (c.name == TName::FullName)
            device = w.Name(0);
        if (c.name == TName::UpperCaseName)
            device = w.Name(0).toUpper();
        if (c.name == TName::Link) {
            device = w.Dir.filePath(QStringLiteral("by-id-link"));
            ASSERT_TRUE(QFile::link(w.Paths[0], device));
        }
        QStringList args{QStringLiteral("--open"), device};
        if (c.baud)
            args << QStringLiteral("--baud") << QLatin1String(c.baud);
        EXPECT_TRUE(OpenFromCommandLine(f, args).isEmpty());

        TKvComPortObj* obj = f.GetDeciceByFullName(w.Name(0));
        ASSERT_TRUE(obj);
        EXPECT_TRUE(obj->Connected());
        EXPECT_EQ(f.ComboBoxEx1->currentText(), w.Name(0));
        EXPECT_EQ(f.ComboBox1->currentText(), QLatin1String(c.rateText));
        // A rate beyond the standard items is added as a custom one.
        EXPECT_EQ(f.ComboBox1->count(), c.speed == 250000 ? items + 1 : items);
        EXPECT_EQ(w.Ptys[0]->slaveSpeed(), c.speed);
        EXPECT_TRUE(MainLogLines(f).contains(QStringLiteral("Device ") + w.Name(0) +
                                             QStringLiteral(" Was Opened.")));
        // The button now closes it, as after a click.
        EXPECT_TRUE(f.Button2->text().contains(QLatin1String("Close")) ||
                    f.Button2->text().contains(QStringLiteral("关")));
    }
}

TEST(OpenFromCommandLine, AnUnlistedPathIsListedAndOpened) {
    TWindowFixture w(0);
    TSplitViewForm& f = *w.Form;
    KvPty pty;
    ASSERT_TRUE(pty.ok());
    const QString name =
        QStringLiteral("Virtual Serial Port (") + pty.slavePath() + QLatin1Char(')');
    ASSERT_LT(f.ComboBoxEx1->findText(name), 0);
    OpenFromCommandLine(f, {QStringLiteral("--open"), pty.slavePath(), QStringLiteral("--baud"),
                            QStringLiteral("19200")});
    EXPECT_EQ(f.ComboBoxEx1->currentText(), name);
    TKvComPortObj* obj = f.GetDeciceByFullName(name);
    ASSERT_TRUE(obj);
    EXPECT_TRUE(obj->Connected());
    EXPECT_EQ(pty.slaveSpeed(), 19200u);
    // Still listed after the list is built again.
    f.Button4Click();
    EXPECT_GE(f.ComboBoxEx1->findText(name), 0);
}

TEST(OpenFromCommandLine, DevicesThatCannotBeOpened) {
    struct Case {
        const char* device; // relative names lie in the fixture's folder
        const char* logged; // the name in the failure line; nullptr: as given
        const char* reason; // nullptr: the system's, whatever it says
    } cases[] = {
        {"/dev/kelvaro-no-such-device", nullptr, "No such file or directory"},
        {"COM7", nullptr, "No such device in the device list"},
        {"USB Serial (/dev/kelvaro-gone)", nullptr, "No such file or directory"},
        {"not-a-tty", "Virtual Serial Port (%1)", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        TWindowFixture w(1);
        TSplitViewForm& f = *w.Form;
        QString device = QLatin1String(c.device);
        if (!device.contains(QLatin1Char('/')) && device != QLatin1String("COM7")) {
            device = w.Dir.filePath(device);
            QFile file(device);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        const QString logged = c.logged ? QString::fromLatin1(c.logged).arg(device) : device;
        // A baud rate for a device that is not there asks nothing.
        EXPECT_TRUE(OpenFromCommandLine(f, {QStringLiteral("--open"), device,
                                            QStringLiteral("--baud"), QStringLiteral("250000")})
                        .isEmpty());
        const QStringList lines = MainLogLines(f);
        const qsizetype at = lines.indexOf(QStringLiteral("Can not open  ") + logged);
        ASSERT_GE(at, 0) << lines.join(QLatin1Char('|')).toStdString();
        ASSERT_LT(at + 1, lines.size());
        if (c.reason)
            EXPECT_EQ(lines[at + 1], QLatin1String(c.reason));
        else
            EXPECT_FALSE(lines[at + 1].isEmpty());
        // Nothing else was opened instead.
        TKvComPortObj* listed = f.GetDeciceByFullName(w.Name(0));
        ASSERT_TRUE(listed);
        EXPECT_FALSE(listed->Connected());
    }
}

TEST(OpenFromCommandLine, ANetworkAddressIsListedAndOpened) {
    for (const char* scheme : {"rfc2217", "tcp"}) {
        SCOPED_TRACE(scheme);
        TWindowFixture w(0);
        TSplitViewForm& f = *w.Form;
        const QString url =
            QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(KvFreeTcpPort());
        const QString name = KvNetworkPortName(url);
        ASSERT_LT(f.ComboBoxEx1->findText(name), 0);
        OpenFromCommandLine(f, {QStringLiteral("--open"), url});
        EXPECT_FALSE(MainLogLines(f).contains(QStringLiteral("No such device in the device list")));
        EXPECT_EQ(f.ComboBoxEx1->currentText(), name);
        EXPECT_TRUE(KvNetworkPorts().contains(url));
        // Nobody listens there: the open ends with the usual lines.
        TKvComPortObj* obj = f.GetDeciceByFullName(name);
        ASSERT_TRUE(obj);
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return f.Memo1->Text().contains(QStringLiteral("Can not open  ") + name); },
            10000));
        KvSetNetworkPorts({});
    }
}

// --workspace NAME opens the ports the window saved under that name.
TEST(OpenFromCommandLine, AWorkspace) {
    TWindowFixture w(1);
    w.Select(0);
    w.Form->ComboBox1->setCurrentIndex(br38400);
    w.Form->Button2Click();
    ASSERT_TRUE(w.Form->Workspaces->Save(QStringLiteral("rack")));
    w.StartWindow();
    TKvCommandLine line(QStringLiteral("Kelvaro64"));
    ASSERT_EQ(line.Parse({QStringLiteral("Kelvaro64"), QStringLiteral("--workspace"),
                          QStringLiteral("rack")}),
              TKvCommandLine::TAction::Run);
    EXPECT_EQ(line.Workspace(), QStringLiteral("rack"));
    line.OpenWorkspace(*w.Form);
    TKvComPortObj* obj = w.Form->GetDeciceByFullName(w.Name(0));
    ASSERT_TRUE(obj && obj->Connected());
    EXPECT_EQ(obj->BaudRate(), int(br38400));
}
