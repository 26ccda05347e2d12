// How the log area is split: ports move between panes one at a time, a pane
// that goes gives its port back, and the layout survives its INI section,
// a workspace file and a hand-edited file.
#include "formats/KvIni.h"
#include "workspace/KvPaneLayout.h"
#include "workspace/KvWorkspace.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
const QString A = QStringLiteral("Virtual Serial Port (/dev/pts/3)");
const QString B = QStringLiteral("ser2net (rfc2217://lab:7000)");
const QString C = QStringLiteral("USB Serial (/dev/ttyUSB0)");
} // namespace

TEST(PaneLayout, APortIsInOnePaneAtATime) {
    TKvPaneLayout l;
    EXPECT_EQ(l.Count(), 1);
    EXPECT_FALSE(l.Assign(A, 1)); // no pane yet
    EXPECT_TRUE(l.SetCount(3).isEmpty());
    QString displaced;
    ASSERT_TRUE(l.Assign(A, 1, &displaced));
    EXPECT_TRUE(displaced.isEmpty());
    // Moved, not copied; names compare as the device list's do.
    ASSERT_TRUE(l.Assign(A.toUpper(), 2, &displaced));
    EXPECT_EQ(l.PaneOf(A), 2);
    EXPECT_EQ(l.PortIn(1), QString());
    ASSERT_TRUE(l.Assign(B, 1));
    // A pane taken over gives back what it showed.
    ASSERT_TRUE(l.Assign(C, 2, &displaced));
    EXPECT_EQ(displaced.compare(A, Qt::CaseInsensitive), 0);
    EXPECT_EQ(l.PaneOf(A), 0);
    EXPECT_EQ(l.Ports(), (QStringList{B, C}));
    EXPECT_FALSE(l.Assign(A, 3));
    EXPECT_FALSE(l.Assign(QString(), 1));
    EXPECT_EQ(l.Release(B), 1);
    EXPECT_EQ(l.Release(B), 0);
    EXPECT_EQ(l.Count(), 3); // the pane stays, empty
}

TEST(PaneLayout, PanesThatGoGiveTheirPortsBack) {
    struct Case {
        int from, to;
        QStringList back;
        int count;
    };
    for (const Case& c : {Case{4, 2, {B, C}, 2}, Case{4, 1, {A, B, C}, 1}, Case{4, 9, {}, 4},
                          Case{4, 0, {A, B, C}, 1}, Case{2, 3, {}, 3}}) {
        TKvPaneLayout l;
        l.SetCount(c.from);
        l.Assign(A, 1);
        l.Assign(B, 2);
        l.Assign(C, 3);
        EXPECT_EQ(l.SetCount(c.to), c.back) << c.from << "->" << c.to;
        EXPECT_EQ(l.Count(), c.count) << c.from << "->" << c.to;
        for (const QString& p : c.back)
            EXPECT_EQ(l.PaneOf(p), 0);
    }
}

TEST(PaneLayout, KeptInItsSectionAndInAWorkspace) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Kelvaro.ini"));
    TKvPaneLayout l;
    l.SetCount(4);
    l.Vertical = true;
    l.Assign(QStringLiteral("  blank ends  "), 1);
    l.Assign(C, 3);
    l.Sizes = {300, 200, 100, 50};
    {
        TKvIniFile ini(file);
        l.Store(ini, QStringLiteral("Panes"));
        ini.UpdateFile();
    }
    EXPECT_EQ(TKvPaneLayout::Load(TKvIniFile(file), QStringLiteral("Panes")), l);
    // A file without the section: the one view as it always was.
    EXPECT_EQ(TKvPaneLayout::Load(TKvIniFile(file), QStringLiteral("Other")), TKvPaneLayout());

    TKvWorkspaces ws(dir.path() + QLatin1Char('/'));
    TKvWorkspace w;
    w.Ports.push_back({A, 0, 0, false, false, false, false, false});
    w.Panes = l;
    w.Merged = {A, C};
    QString why;
    ASSERT_TRUE(ws.Save(QStringLiteral("rack"), w, {}, &why)) << why.toStdString();
    auto back = ws.Load(QStringLiteral("rack"), {}, &why);
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->Panes);
    EXPECT_EQ(*back->Panes, l);
    EXPECT_EQ(back->Merged, w.Merged);
    // Saved again without panes: none come back.
    w.Panes.reset();
    w.Merged.clear();
    ASSERT_TRUE(ws.Save(QStringLiteral("rack"), w, {}, &why));
    back = ws.Load(QStringLiteral("rack"), {}, &why);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->Panes);
    EXPECT_TRUE(back->Merged.isEmpty());
}

TEST(PaneLayout, AHandEditedSectionIsReadAsFarAsItMakesSense) {
    struct Case {
        const char* text;
        int count;
        QStringList ports;
        QList<int> sizes;
    };
    const Case cases[] = {
        // One port named twice: the first pane keeps it.
        {"Count=3\nPane2=A\nPane3=a\nSizes=1,2,3\n", 3, {"A"}, {1, 2, 3}},
        {"Count=17\nSizes=x,2\n", 4, {}, {}},
        {"Count=-2\nPane2=A\n", 1, {}, {}},
        // Sizes that do not fit the panes are left to the splitter.
        {"Count=2\nPane2=B\nSizes=5,-1\n", 2, {"B"}, {}},
        {"Count=2\nPane5=B\nSizes=5,6,7\n", 2, {}, {}},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        const QString file = dir.filePath(QStringLiteral("p.ini"));
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray("[Panes]\n") + c.text);
        f.close();
        const TKvPaneLayout l = TKvPaneLayout::Load(TKvIniFile(file), QStringLiteral("Panes"));
        EXPECT_EQ(l.Count(), c.count) << c.text;
        EXPECT_EQ(l.Ports(), c.ports) << c.text;
        EXPECT_EQ(l.Sizes, c.sizes) << c.text;
    }
}
