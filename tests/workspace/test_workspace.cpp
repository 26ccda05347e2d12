// Workspaces kept in a data folder: the open ports with their settings, the
// names a user may give, and files that are not what they should be.
#include "platform/TComPort.h"
#include "workspace/KvWorkspace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {
// Members are initialised in declaration order, so Dir must stay before Data and Data before Ws.
// Data ends in a slash because the tests append relative paths to it directly. QTemporaryDir
// deletes the folder when the fixture goes out of scope.
struct TFolder {
    QTemporaryDir Dir;
    QString Data = Dir.path() + QLatin1Char('/');
    TKvWorkspaces Ws{Data};
};
} // namespace

TEST(Workspace, PortsAndTheirSettingsComeBack) {
    TFolder f;
    TKvWorkspace ws;
    // The two ports differ in every field, so a field that is dropped, fixed or mixed up between
    // ports breaks the comparison after loading. The second name also has spaces at both ends,
    // which must survive the ini file.
    ws.Ports.push_back(
        {QStringLiteral("Virtual Serial Port (/dev/pts/3)"), 1, 0, true, false, true, false, true});
    ws.Ports.push_back({QStringLiteral("  ser2net (rfc2217://lab:7000)  "), 0, 2, false, true,
                        false, true, false});
    std::vector<std::unique_ptr<TComPort>> ports;
    for (int k = 0; k < 2; ++k) {
        ports.push_back(std::make_unique<TComPort>());
        ports.back()->SetBaudRate(k == 0 ? br115200 : brCustom);
        // Both ports get the custom rate but only the second selects brCustom, so its effective
        // rate of 250000 needs both the mode and the number to come back.
        ports.back()->SetCustomBaudRate(250000);
        ports.back()->SetParity(k == 0 ? 2 : 0);
        ports.back()->SetDtr(k == 1);
    }
    QString why;
    // The callback uses k as an index into ports, so that vector must keep the order of ws.Ports.
    ASSERT_TRUE(f.Ws.Save(
        QStringLiteral("bench A"), ws,
        [&](TKvIniFile& ini, const QString& s, size_t k) { ports[k]->StoreSettings(ini, s); },
        &why))
        << why.toStdString();
    EXPECT_EQ(f.Ws.Names(), QStringList{QStringLiteral("bench A")});
    EXPECT_TRUE(QFile::exists(f.Data + QStringLiteral("Workspaces/bench A.ini")));

    std::vector<std::unique_ptr<TComPort>> back;
    const auto loaded = f.Ws.Load(
        QStringLiteral("bench A"),
        [&](const TKvIniFile& ini, const QString& s, const TKvWorkspacePort&) {
            back.push_back(std::make_unique<TComPort>());
            back.back()->LoadSettings(ini, s);
        },
        &why);
    ASSERT_TRUE(loaded) << why.toStdString();
    EXPECT_EQ(loaded->Ports, ws.Ports);
    // This has to be an ASSERT, since the lines below index back.
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0]->BaudRate(), int(br115200));
    EXPECT_EQ(back[0]->Parity(), 2);
    EXPECT_EQ(back[1]->EffectiveBaudRate(), 250000);
    EXPECT_TRUE(back[1]->Dtr());

    // Kept again with one port: the other leaves no trace.
    ws.Ports.pop_back();
    ASSERT_TRUE(f.Ws.Save(QStringLiteral("bench A"), ws, {}, &why));
    const auto fewer = f.Ws.Load(QStringLiteral("bench A"), {}, &why);
    ASSERT_TRUE(fewer);
    EXPECT_EQ(fewer->Ports, ws.Ports);
    // The raw text is searched because a stale section could sit in the file without showing in
    // the loaded ports.
    QFile file(f.Ws.FileOf(QStringLiteral("bench A")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("Port2"));
}

TEST(Workspace, NamesStayFileNamesInTheFolder) {
    TFolder f;
    for (const char* bad : {"", "   ", "../up", "a/b", ".hidden", "x\\y", "a:b"})
        EXPECT_FALSE(TKvWorkspaces::ValidName(QString::fromUtf8(bad))) << bad;
    for (const char* good : {"bench", "night run 2", "工作区"})
        EXPECT_TRUE(TKvWorkspaces::ValidName(QString::fromUtf8(good))) << good;
    QString why;
    // From the Workspaces folder this name would resolve to escape.ini directly in the temporary
    // folder, which is where the check below looks.
    EXPECT_FALSE(f.Ws.Save(QStringLiteral("../escape"), TKvWorkspace(), {}, &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_FALSE(QFile::exists(f.Dir.filePath(QStringLiteral("escape.ini"))));
    EXPECT_FALSE(f.Ws.Load(QStringLiteral("missing"), {}, &why));
    EXPECT_FALSE(why.isEmpty());
    // A file edited by hand: a count beyond reason, a port without a name.
    QDir().mkpath(f.Data + QStringLiteral("Workspaces"));
    QFile hand(f.Ws.FileOf(QStringLiteral("hand")));
    ASSERT_TRUE(hand.open(QIODevice::WriteOnly));
    // Port1 has no Name and is skipped, while Port2 is still read, so the result is one port named
    // A despite the count of 99999999.
    hand.write("[Workspace]\nPorts=99999999\n[Port1]\nReceiveFormat=1\n[Port2]\nName=A\n");
    hand.close();
    const auto ws = f.Ws.Load(QStringLiteral("hand"), {}, &why);
    ASSERT_TRUE(ws);
    ASSERT_EQ(ws->Ports.size(), 1u);
    EXPECT_EQ(ws->Ports[0].Name, QStringLiteral("A"));
}
