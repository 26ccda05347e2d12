// Start-up as a new user would see it, in a child process whose system language comes
// from LANG; two starts share one data directory.
#include "formats/KvIni.h"
#include "shell/KvLang.h"
#include "shell/KvSplitViewForm.h"
#include "support/KvChild.h"
#include "support/KvPrint.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Run only in a child process: starts the window, reports what it shows, closes it.
TEST(Startup, DISABLED_StartAndReport) {
    // The parent test passes the report path. Without it the test stops here, before a window is
    // built.
    const QString out = qEnvironmentVariable("KV_STARTUP_OUT");
    ASSERT_FALSE(out.isEmpty());
    TSplitViewForm f;
    f.FormCreate();
    f.CheckBox1->setChecked(false);
    f.show();
    QFile report(out);
    ASSERT_TRUE(report.open(QIODevice::WriteOnly));
    // Four lines in a fixed order: language, title, state of CheckBox6, caption of Button4. The
    // parent splits at line breaks and expects exactly four parts, so a new field needs a change
    // there too.
    report.write((f.UILanguage + QLatin1Char('\n') + f.windowTitle() + QLatin1Char('\n') +
                  (f.CheckBox6->isChecked() ? QStringLiteral("1") : QStringLiteral("0")) +
                  QLatin1Char('\n') + f.Button4->text())
                     .toUtf8());
    f.close();
}

TEST(Startup, LanguageFollowsTheSystemAndFilesAreComplete) {
    QTemporaryDir tmp;
    // The slash at the end matters, because the file names below are appended to this string
    // directly.
    const QString data = tmp.filePath(QStringLiteral("data")) + QLatin1Char('/');
    struct Case {
        const char* lang;
        const char* ui;
        const char* ticked;
    };
    int n = 0;
    // The order counts. The second start finds the files left by the first, and the
    // EnglishLanguage value checked at the end is the one the Chinese start leaves.
    for (const Case& c : {Case{"C", "EN", "1"}, Case{"zh_CN.UTF-8", "CN", "0"}}) {
        SCOPED_TRACE(c.lang);
        const QString out = tmp.filePath(QString::number(n++));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // These variables can override LANG or add to it, so they are removed to let LANG alone
        // decide.
        for (const char* name : {"LC_ALL", "LC_NUMERIC", "LC_MESSAGES", "LANGUAGE"})
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("LANG"), QLatin1String(c.lang));
        env.insert(QStringLiteral("KELVARO_DATA_DIR"), data);
        env.insert(QStringLiteral("HOME"), tmp.path());
        env.insert(QStringLiteral("KV_STARTUP_OUT"), out);
        KvChild child;
        child.setProcessEnvironment(env);
        // Runs this same test program again. GoogleTest skips DISABLED_ tests unless told
        // otherwise, and the filter keeps the child from running this parent test and starting
        // children of its own.
        ASSERT_TRUE(
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--gtest_also_run_disabled_tests"),
                         QStringLiteral("--gtest_filter=Startup.DISABLED_StartAndReport")}));
        // On a timeout the assertion leaves the loop body, and the destructor of KvChild kills the
        // process.
        ASSERT_TRUE(child.waitForFinished(120000));
        ASSERT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
        QFile report(out);
        ASSERT_TRUE(report.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(report.readAll()).split(QLatin1Char('\n'));
        // An assertion rather than an expectation, since the lines are indexed up to 3 below.
        ASSERT_EQ(lines.size(), 4);
        EXPECT_EQ(lines[0], QLatin1String(c.ui));
        EXPECT_EQ(lines[1], UiLanguageTexts(QLatin1String(c.ui)).Title);
        EXPECT_EQ(lines[2], QLatin1String(c.ticked));
        // The English caption comes from the language texts, the Chinese one from the caption in
        // the design.
        EXPECT_EQ(lines[3], QLatin1String(c.ui) == QLatin1String("EN")
                                ? GetLangCaption(QStringLiteral("Button4"), QStringLiteral("EN"))
                                : GetDesignedCaption(QStringLiteral("Button4")));
    }
    // Both starts together leave every key of the configuration and both language files.
    const TKvIniFile ini(data + QStringLiteral("Setting/Kelvaro.ini"));
    // The designed preferences, whatever options of our own sit beside them.
    const QStringList prefs = ini.ReadSection(QStringLiteral("MyPreference"));
    for (const char* key :
         {"Theme", "SV_R_WIDTH", "MainFormWidth", "MainFormHeight", "EnglishLanguage",
          "DESKTOPSHOTCUT", "SHOWLINENUMBER", "SV_LOPEN", "SV_ROPEN", "ALPHABLEND", "LOOPCOUNT",
          "FONTNAME", "FONTSIZE", "FONTCOLOR", "BACKGROUNDCOLOR"})
        EXPECT_TRUE(prefs.contains(QLatin1String(key), Qt::CaseInsensitive)) << key;
    EXPECT_EQ(ini.ReadSection(QStringLiteral("MyCustData")).size(), 1998);
    EXPECT_EQ(
        ini.ReadInteger(QStringLiteral("SystemConfiguration"), QStringLiteral("VERSIONNUMBER"), 0),
        421);
    // The default is the opposite of the expected value, so a missing key fails the check. The
    // version number above uses 0 in the same way.
    EXPECT_EQ(ini.ReadBool(QStringLiteral("MyPreference"), QStringLiteral("EnglishLanguage"), true),
              false);
    for (const char* lang : {"Lang_CN.ini", "Lang_EN.ini"}) {
        const TKvIniFile file(data + QStringLiteral("Setting/") + QLatin1String(lang));
        EXPECT_EQ(file.ReadSection(QStringLiteral("LANGUAGE")).size(), 56) << lang;
    }
}
