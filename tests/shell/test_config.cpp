// The configuration file through the window: what a close writes and the next start reads.
#include "formats/KvIni.h"
#include "logview/KvMessage.h"
#include "shell/KvLang.h"
#include "shell/KvSplitViewForm.h"
#include "support/KvPrint.h"
#include "support/KvWindowFixture.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {
// A window over a data directory that outlives it, so that a second start sees the first's files.
struct TDataDir {
    QTemporaryDir Dir;
    // The trailing slash matters: Setting() and Ini() append bare names, which gives
    // "data/Setting/Kelvaro.ini" under the temporary directory.
    QString Data() const { return Dir.filePath(QStringLiteral("data")) + QLatin1Char('/'); }
    QString Setting() const { return Data() + QStringLiteral("Setting/"); }
    QString Ini() const { return Setting() + QStringLiteral("Kelvaro.ini"); }

    // Builds and shows a window over this directory's files; the caller owns it. The environment
    // is set before the form is constructed, so the form cannot look up its paths under the old
    // values. HOME moves too, which keeps a desktop shortcut inside the temporary directory.
    // Calling it again is the "next start" of a test, since Dir stays the same.
    std::unique_ptr<TSplitViewForm> Start() {
        qputenv("KELVARO_DATA_DIR", Data().toLocal8Bit());
        qputenv("HOME", Dir.path().toLocal8Bit());
        qputenv("KELVARO_EXTRA_PORTS", QByteArray());
        auto f = std::make_unique<TSplitViewForm>();
        f->FormCreate();
        f->show();
        return f;
    }
    void Write(const QString& section, const QString& key, const QString& value) {
        // Tests seed values before the first start, when the Setting directory does not exist yet.
        QDir().mkpath(Setting());
        TKvIniFile ini(Ini());
        ini.WriteString(section, key, value);
        ini.UpdateFile();
    }
    QString Read(const QString& file, const QString& section, const QString& key) const {
        const TKvIniFile ini(file);
        return ini.ReadString(section, key, QStringLiteral("<none>"));
    }
};

QString Cell(TSplitViewForm& f, int r, int c) {
    // A table has no item for a cell that was never filled; such a cell reads as empty text.
    QTableWidgetItem* item = f.StringGrid1->item(r, c);
    return item ? item->text() : QString();
}

void SetCell(TSplitViewForm& f, int r, int c, const QString& text) {
    // The table takes ownership of the new item and deletes the one it replaces.
    f.StringGrid1->setItem(r, c, new QTableWidgetItem(text));
}
} // namespace

TEST(Config, WithoutAFileTheDesignedWindowStarts) {
    TDataDir d;
    auto f = d.Start();
    EXPECT_TRUE(f->SV_L->Opened());
    EXPECT_TRUE(f->SV_R->Opened());
    // With no file at all the designed width holds. A file that merely lacks the key gives 1228
    // instead, as ValuesAreReadAsTheProfileRoutinesRead checks.
    EXPECT_EQ(f->width(), 1265);
    EXPECT_TRUE(f->CheckBox1->isChecked());
    EXPECT_TRUE(f->CheckBox7->isChecked());
    EXPECT_EQ(f->UpDown3->value(), 1);
    EXPECT_EQ(f->Memo1->font().family(), QStringLiteral("新宋体"));
    // The box starts ticked, and closing with it ticked can put a shortcut on the desktop. The
    // tests that are not about shortcuts untick it first.
    f->CheckBox1->setChecked(false);
    f->close();
    // What the close wrote: every preference and the version.
    for (const char* key :
         {"Theme", "SV_R_WIDTH", "MainFormWidth", "MainFormHeight", "EnglishLanguage",
          "DESKTOPSHOTCUT", "SHOWLINENUMBER", "SV_LOPEN", "SV_ROPEN", "ALPHABLEND", "LOOPCOUNT",
          "FONTNAME", "FONTSIZE", "FONTCOLOR", "BACKGROUNDCOLOR"})
        EXPECT_NE(d.Read(d.Ini(), QStringLiteral("MyPreference"), QLatin1String(key)),
                  QStringLiteral("<none>"))
            << key;
    EXPECT_EQ(
        d.Read(d.Ini(), QStringLiteral("SystemConfiguration"), QStringLiteral("VERSIONNUMBER")),
        QStringLiteral("421"));
    EXPECT_EQ(d.Read(d.Ini(), QStringLiteral("MyPreference"), QStringLiteral("FONTCOLOR")),
              QStringLiteral("12632256"));
}

TEST(Config, RoundTripOfSizePanelsPreferencesFontAndGrid) {
    TDataDir d;
    {
        // This window lives only inside the block, so it is gone before the second one starts and
        // everything checked afterwards has to come from disk.
        auto f = d.Start();
        f->resize(1000, 700);
        // One panel closed and one open: without a file both start open, with absent keys both
        // start closed, so neither set of defaults can pass for the stored state.
        f->SV_L->Close();
        f->SV_R->Open();
        f->CheckBox4->setChecked(true);
        f->CheckBox1->setChecked(false);
        // Differs from both fallbacks, the designed 1 and the absent or unreadable key's 5.
        f->UpDown3->setValue(7);
        // Answers for the font dialog, so no user is needed; returning true accepts the font. It
        // has to be in place before Button12Click asks.
        f->AskFont = [](QFont& font) {
            font = QFont(QStringLiteral("DejaVu Sans Mono"), 11);
            return true;
        };
        f->Button12Click();
        SetCell(*f, 2, 2, QStringLiteral("AT+GMR"));
        SetCell(*f, 2, 3, QStringLiteral("firmware version"));
        // Row 999 is the last one saved, so this catches a loop that stops a row early.
        SetCell(*f, 999, 2, QStringLiteral("last row"));
        f->close();
    }
    auto f = d.Start();
    EXPECT_EQ(f->width(), 1000);
    EXPECT_EQ(f->height(), 700);
    EXPECT_FALSE(f->SV_L->Opened());
    EXPECT_TRUE(f->SV_R->Opened());
    EXPECT_TRUE(f->CheckBox4->isChecked());
    EXPECT_FALSE(f->CheckBox1->isChecked());
    EXPECT_EQ(f->UpDown3->value(), 7);
    EXPECT_EQ(f->Memo1->font().family(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_EQ(f->Memo1->font().pointSize(), 11);
    EXPECT_EQ(Cell(*f, 2, 2), QStringLiteral("AT+GMR"));
    EXPECT_EQ(Cell(*f, 2, 3), QStringLiteral("firmware version"));
    EXPECT_EQ(Cell(*f, 999, 2), QStringLiteral("last row"));
    // A cell nobody filled comes back empty, which shows that the texts were not shifted to a
    // neighbouring row.
    EXPECT_EQ(Cell(*f, 3, 2), QString());
    f->CheckBox1->setChecked(false);
}

TEST(Config, ValuesAreReadAsTheProfileRoutinesRead) {
    TDataDir d;
    // Hexadecimal text is accepted for a number: 0x10 is read as 16, the point size expected
    // below.
    d.Write(QStringLiteral("MyPreference"), QStringLiteral("FONTSIZE"), QStringLiteral("0x10"));
    d.Write(QStringLiteral("MyPreference"), QStringLiteral("LOOPCOUNT"), QStringLiteral("many"));
    d.Write(QStringLiteral("MyCustData"), QStringLiteral("4_2"), QString(3000, QLatin1Char('x')));
    // The current version keeps this start from treating the file as an older one.
    d.Write(QStringLiteral("SystemConfiguration"), QStringLiteral("VERSIONNUMBER"),
            QStringLiteral("421"));
    auto f = d.Start();
    EXPECT_EQ(f->Memo1->font().pointSize(), 16);
    EXPECT_EQ(f->UpDown3->value(), 5); // unreadable: the key's default
    // Of the 3000 characters written, 2047 reach the cell and the other 953 are dropped.
    EXPECT_EQ(Cell(*f, 4, 2).size(), 2047);
    // Absent keys give their defaults, not the designed values.
    EXPECT_FALSE(f->SV_L->Opened());
    EXPECT_FALSE(f->SV_R->Opened());
    EXPECT_EQ(f->width(), 1228);
    EXPECT_FALSE(f->CheckBox7->isChecked());
    f->CheckBox1->setChecked(false);
}

TEST(Config, EmptyGridStillWritesEveryKey) {
    TDataDir d;
    auto f = d.Start();
    f->CheckBox1->setChecked(false);
    f->close();
    const TKvIniFile ini(d.Ini());
    const QStringList keys = ini.ReadSection(QStringLiteral("MyCustData"));
    // Rows 1 to 999 with columns 2 and 3 each, keyed "row_column" from 1_2 to 999_3: 999 * 2 =
    // 1998.
    EXPECT_EQ(keys.size(), 1998);
    EXPECT_TRUE(keys.contains(QStringLiteral("999_3")));
    EXPECT_EQ(ini.ReadString(QStringLiteral("MyCustData"), QStringLiteral("1_2"),
                             QStringLiteral("<none>")),
              QString());
}

TEST(Config, AnOlderFileDeletesBothLanguageFiles) {
    struct Case {
        const char* version; // nullptr: no version key
        bool deleted;
    };
    for (const Case& c : {Case{nullptr, true}, Case{"420", true}, Case{"421", false}}) {
        SCOPED_TRACE(c.version ? c.version : "none");
        TDataDir d;
        // Makes the configuration file exist in the case without a version, so that case tests a
        // file lacking the key and not a missing file.
        d.Write(QStringLiteral("MyPreference"), QStringLiteral("Theme"), QStringLiteral("0"));
        if (c.version)
            d.Write(QStringLiteral("SystemConfiguration"), QStringLiteral("VERSIONNUMBER"),
                    QLatin1String(c.version));
        // Both files carry a caption no built-in text has, so "old" on Button4 proves that the
        // file was read. The Write above has already created their directory.
        for (const char* name : {"Lang_CN.ini", "Lang_EN.ini"}) {
            QFile lang(d.Setting() + QLatin1String(name));
            ASSERT_TRUE(lang.open(QIODevice::WriteOnly));
            lang.write("[LANGUAGE]\r\nMESSAGE_3=old\r\n");
        }
        auto f = d.Start();
        // Which language comes up is left to the start, so the two names are worked out from
        // UILanguage and the checks hold for either.
        const QString shown = LangFileName(d.Setting(), f->UILanguage);
        const QString other =
            LangFileName(d.Setting(), f->UILanguage == QLatin1String("EN") ? QStringLiteral("CN")
                                                                           : QStringLiteral("EN"));
        if (c.deleted) {
            // The language shown is written again at once; the other waits for its first use.
            EXPECT_FALSE(QFileInfo::exists(other));
            EXPECT_NE(d.Read(shown, QStringLiteral("LANGUAGE"), QStringLiteral("MESSAGE_3")),
                      QStringLiteral("old"));
            EXPECT_EQ(f->Button4->text(),
                      d.Read(shown, QStringLiteral("LANGUAGE"), QStringLiteral("MESSAGE_3")));
        } else {
            EXPECT_TRUE(QFileInfo::exists(other));
            EXPECT_EQ(f->Button4->text(), QStringLiteral("old"));
        }
        f->CheckBox1->setChecked(false);
        f->close();
        // Closing stores the current version, so the next start does not delete the language files
        // again.
        EXPECT_EQ(
            d.Read(d.Ini(), QStringLiteral("SystemConfiguration"), QStringLiteral("VERSIONNUMBER")),
            QStringLiteral("421"));
    }
}

TEST(Config, LanguageSwitchWritesAndReadsTheLanguageFiles) {
    TDataDir d;
    auto f = d.Start();
    f->CheckBox1->setChecked(false);
    // To Chinese first, then drop the English file so the next choice is the first one.
    f->CheckBox6->click();
    // A ticked box means English, so the window must have started in English for this click to
    // lead to Chinese.
    ASSERT_FALSE(f->CheckBox6->isChecked());
    EXPECT_EQ(f->UILanguage, QStringLiteral("CN"));
    // Lang_CN.ini was missing: it is written from the built-in Chinese captions,
    // not from the English ones shown.
    const QString chinese = GetDesignedCaption(QStringLiteral("Button4"));
    EXPECT_EQ(f->Button4->text(), chinese);
    EXPECT_EQ(TKvIniFile(d.Setting() + QStringLiteral("Lang_CN.ini"))
                  .ReadString(QStringLiteral("LANGUAGE"), QStringLiteral("MESSAGE_3"), QString()),
              chinese);
    QFile::remove(d.Setting() + QStringLiteral("Lang_EN.ini"));
    f->CheckBox6->click();
    EXPECT_EQ(f->UILanguage, QStringLiteral("EN"));
    // The file holds the captions now shown, read back trimmed as the profile
    // routines read them.
    const TKvIniFile en(d.Setting() + QStringLiteral("Lang_EN.ini"));
    const QStringList keys = en.ReadSection(QStringLiteral("LANGUAGE"));
    EXPECT_EQ(keys.size(), 56);
    QStringList shown;
    for (QAbstractButton* b : f->findChildren<QAbstractButton*>())
        shown << b->text().trimmed();
    for (QLabel* l : f->findChildren<QLabel*>())
        shown << l->text().trimmed();
    // Checks that each stored caption is on some button or label, not that it belongs to the right
    // one; Button4 is checked by itself below.
    for (const QString& key : keys) {
        const QString value = en.ReadString(QStringLiteral("LANGUAGE"), key, QString());
        EXPECT_TRUE(shown.contains(value)) << key.toStdString() << " = " << value.toStdString();
    }
    EXPECT_EQ(f->Button4->text(), QStringLiteral("Get Ports"));
    EXPECT_EQ(en.ReadString(QStringLiteral("LANGUAGE"), QStringLiteral("MESSAGE_3"), QString()),
              QStringLiteral("Get Ports"));
    // An edited caption shows after switching twice.
    {
        // Edited while English is showing. The next click leaves for Chinese and the one after
        // returns, so the edit survives only if neither switch overwrites the existing file.
        TKvIniFile edit(d.Setting() + QStringLiteral("Lang_EN.ini"));
        edit.WriteString(QStringLiteral("LANGUAGE"), QStringLiteral("MESSAGE_3"),
                         QStringLiteral("Rescan Ports"));
        edit.UpdateFile();
    }
    f->CheckBox6->click();
    f->CheckBox6->click();
    EXPECT_EQ(f->Button4->text(), QStringLiteral("Rescan Ports"));
    // A language change shows the first page of every notebook.
    EXPECT_EQ(f->TabSet1->currentIndex(), 0);
    EXPECT_EQ(f->TabSet3->currentIndex(), 0);
}

TEST(Config, DesktopShortcutOfAnInstalledProgramOnlyWhenTheUserTicksIt) {
    struct Case {
        const char* name;
        bool installed;
        bool userTicks; // else the box keeps its default (ticked)
        bool linkWanted;
    };
    // The application id and XDG_DATA_HOME belong to the whole process, so they are kept here and
    // put back after the loop.
    const QString oldId = QGuiApplication::desktopFileName();
    const QByteArray oldDataHome = qgetenv("XDG_DATA_HOME");
    for (const Case c : {Case{"run from the build", false, false, true},
                         Case{"installed, default", true, false, false},
                         Case{"installed, ticked by the user", true, true, true}}) {
        SCOPED_TRACE(c.name);
        TDataDir d;
        const QString apps = d.Dir.filePath(QStringLiteral("share/applications"));
        // Set before the start, so that a desktop entry is looked for under the temporary
        // directory and not among the user's own applications.
        qputenv("XDG_DATA_HOME", d.Dir.filePath(QStringLiteral("share")).toLocal8Bit());
        QGuiApplication::setDesktopFileName(QStringLiteral("com.example.KelvaroTest"));
        if (c.installed) {
            QDir().mkpath(apps);
            // What makes the program count as installed is an entry named after the application id
            // set above.
            QFile entry(apps + QStringLiteral("/com.example.KelvaroTest.desktop"));
            ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
            entry.write("[Desktop Entry]\nType=Application\nName=Kelvaro\nExec=Kelvaro64\n");
        }
        auto f = d.Start();
        const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        // Stops the case before anything is written to or removed from a desktop outside the
        // temporary directory.
        ASSERT_TRUE(desktop.startsWith(d.Dir.path())) << desktop.toStdString();
        EXPECT_TRUE(f->CheckBox1->isChecked());
        // Two clicks leave the box ticked as it was, so this case differs from the default one
        // only in that the user touched it.
        if (c.userTicks) {
            f->CheckBox1->click();
            f->CheckBox1->click();
        }
        f->close();
        const QStringList links = QDir(desktop).entryList({QStringLiteral("*.desktop")});
        EXPECT_EQ(!links.isEmpty(), c.linkWanted) << links.join(' ').toStdString();
        // The user's choice is kept for the next start of that install.
        if (c.userTicks) {
            // With the first shortcut gone, one found after the second run can only come from that
            // run, in which nobody clicks the box.
            QDir(desktop).removeRecursively();
            f = d.Start();
            f->close();
            EXPECT_FALSE(QDir(desktop).entryList({QStringLiteral("*.desktop")}).isEmpty());
        }
    }
    QGuiApplication::setDesktopFileName(oldId);
    // qgetenv gives an empty array for an unset variable, so an empty old value is restored by
    // unsetting it.
    if (oldDataHome.isEmpty())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", oldDataHome);
}
