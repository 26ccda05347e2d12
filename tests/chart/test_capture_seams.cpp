// Capture where it meets the rest of the window: a target that refuses, a
// change of a settings control, the close button, a removed device.
#include "KvChartTestUtil.h"

namespace {
constexpr int kRemoved = 0x8004;

// A path under a regular file: no one can create it, root included.
QString Unwritable(TOpenPort& p, const QString& name) {
    QFile blocker(p.Path(QStringLiteral("a-file")));
    blocker.open(QIODevice::WriteOnly);
    return blocker.fileName() + QLatin1Char('/') + name;
}
} // namespace

TEST(CaptureSeams, FailedCaptureReturnsTheListToTextAndLosesNothing) {
    struct Case {
        const char* name;
    };
    for (const Case c : {Case{"cap.txt"}, Case{"cap.xlsx"}}) {
        TOpenPort p;
        p.Answer = Unwritable(p, QLatin1String(c.name));
        p.Choose(rfFile);
        ASSERT_TRUE(p.Send("first"));
        // The port stopped capturing; the list shows it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return p.Obj->ReceiveFormat() == rfAscii; }, 3000));
        EXPECT_EQ(p.Form->ComboBox7->currentIndex(), int(rfAscii)) << c.name;
        EXPECT_TRUE(p.LogText().contains(QLatin1String("first"))) << c.name;
        // Any settings control copies the list into the port again.
        p.Form->CheckBox25->click();
        EXPECT_EQ(p.Obj->ReceiveFormat(), int(rfAscii)) << c.name;
        ASSERT_TRUE(p.Send("second"));
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return p.LogText().contains(QLatin1String("second")); }, 3000))
            << c.name << "\n"
            << p.LogText().toStdString();
    }
}

TEST(CaptureSeams, TextCaptureAcrossAControlChangeAndTheCloseButton) {
    TOpenPort p;
    p.Answer = p.Path(QStringLiteral("across.txt"));
    p.Form->Button13->click();
    ASSERT_TRUE(p.Send("one"));
    p.Form->CheckBox3->click();
    ASSERT_TRUE(p.Send("two"));
    EXPECT_EQ(p.Obj->ReceiveFormat(), int(rfFile));
    p.Form->Button2Click(); // close
    ASSERT_FALSE(p.Obj->Connected());
    EXPECT_EQ(ReadBytes(p.Answer), QByteArray("one\r\ntwo\r\n"));
}

TEST(CaptureSeams, WorkbookCaptureAcrossARemovedDevice) {
    TOpenPort p;
    p.Answer = p.Path(QStringLiteral("removed.xlsx"));
    p.Form->Button13->click();
    ASSERT_TRUE(p.Send("AB"));
    p.Form->CheckBox4->click();
    ASSERT_TRUE(p.Send("C"));
    p.Form->DeviceChangeNotice(kRemoved, p.Paths[0]);
    ASSERT_FALSE(p.Obj->Connected());
    p.Form->close();
    auto cells = ReadSheet(p.Answer);
    EXPECT_EQ(cells[QStringLiteral("B1")], QStringLiteral("65"));
    EXPECT_EQ(cells[QStringLiteral("B2")], QStringLiteral("66"));
    EXPECT_EQ(cells[QStringLiteral("B3")], QStringLiteral("67"));
}

TEST(CaptureSeams, ExportSuggestsAWorkbookName) {
    TOpenPort p;
    QString asked;
    p.Form->AskSaveFileName = [&](const QString&, const QString& ext) {
        asked = ext;
        return p.Path(QStringLiteral("export"));
    };
    p.Choose(rfGraphic);
    ASSERT_TRUE(p.Send("\x01\x02\x03"));
    p.Form->Button20Click();
    EXPECT_EQ(asked, QStringLiteral(".xlsx"));
    EXPECT_TRUE(QFileInfo::exists(p.Path(QStringLiteral("export.xlsx"))));
    EXPECT_FALSE(QFileInfo::exists(p.Path(QStringLiteral("export.txt"))));
    EXPECT_EQ(ReadSheet(p.Path(QStringLiteral("export.xlsx")))[QStringLiteral("A1")],
              QStringLiteral("X"));
}
