// The command line of both programs, read without a window.
#include "app/KvCommandLine.h"
#include "formats/KvDataDir.h"
#include "support/KvPrint.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using TAction = TKvCommandLine::TAction;

// Runs a table of argument lists through the parser and compares the action, the error text and,
// for a normal run, the values read.
TEST(CommandLine, ArgumentLists) {
    // A relative --data-dir is expected back as an absolute path under the current folder.
    const QString cwd = QDir::currentPath();
    // A baud of 0 in a row stands for no rate given, which is why "0" typed as a rate has to fail.
    // The other bad rates each cover a different slip: a word, a negative number, "96e2", which a
    // floating point reader would take as 9600, and 99999999999, which does not fit in a 32-bit
    // int.
    struct Case {
        QStringList args;
        TAction action;
        QString device;
        int baud;
        QString dataDir;
        QString error;
    } cases[] = {
        {{}, TAction::Run, {}, 0, {}, {}},
        {{"--help"}, TAction::ShowHelp, {}, 0, {}, {}},
        {{"-h"}, TAction::ShowHelp, {}, 0, {}, {}},
        {{"--version"}, TAction::ShowVersion, {}, 0, {}, {}},
        {{"-v"}, TAction::ShowVersion, {}, 0, {}, {}},
        // Help and version win over options that would need a window.
        {{"--open", "/dev/ttyS0", "--version"}, TAction::ShowVersion, {}, 0, {}, {}},
        {{"--open", "/dev/ttyUSB0"}, TAction::Run, "/dev/ttyUSB0", 0, {}, {}},
        {{"--open=USB Serial (/dev/ttyUSB0)", "--baud=9600"},
         TAction::Run,
         "USB Serial (/dev/ttyUSB0)",
         9600,
         {},
         {}},
        {{"--open", "/dev/ttyUSB0", "--baud", "3000000"},
         TAction::Run,
         "/dev/ttyUSB0",
         3000000,
         {},
         {}},
        {{"--data-dir", "/tmp/kv"}, TAction::Run, {}, 0, "/tmp/kv", {}},
        {{"--data-dir", "rel/kv"}, TAction::Run, {}, 0, cwd + "/rel/kv", {}},
        // Qt's own options are left to QApplication.
        {{"-platform", "offscreen", "-style=fusion", "-reverse", "--open", "/dev/ttyS1"},
         TAction::Run,
         "/dev/ttyS1",
         0,
         {},
         {}},
        {{"--baud", "9600"}, TAction::Fail, {}, 0, {}, "--baud needs --open."},
        {{"--open", "/dev/ttyS0", "--baud", "fast"},
         TAction::Fail,
         {},
         0,
         {},
         "Not a baud rate: 'fast'."},
        {{"--open", "/dev/ttyS0", "--baud", "0"},
         TAction::Fail,
         {},
         0,
         {},
         "Not a baud rate: '0'."},
        {{"--open", "/dev/ttyS0", "--baud", "-9600"},
         TAction::Fail,
         {},
         0,
         {},
         "Not a baud rate: '-9600'."},
        {{"--open", "/dev/ttyS0", "--baud", "96e2"},
         TAction::Fail,
         {},
         0,
         {},
         "Not a baud rate: '96e2'."},
        {{"--open", "/dev/ttyS0", "--baud", "99999999999"},
         TAction::Fail,
         {},
         0,
         {},
         "Not a baud rate: '99999999999'."},
        {{"--open"}, TAction::Fail, {}, 0, {}, "Missing value after '--open'."},
        {{"--open", " "}, TAction::Fail, {}, 0, {}, "--open needs a device."},
        {{"--data-dir", ""}, TAction::Fail, {}, 0, {}, "--data-dir needs a folder."},
        {{"--open", "/dev/ttyS0", "--open", "/dev/ttyS1"},
         TAction::Fail,
         {},
         0,
         {},
         "--open given more than once."},
        {{"--workspace", " "}, TAction::Fail, {}, 0, {}, "--workspace needs a name."},
        {{"--workspace", "a", "--workspace", "b"},
         TAction::Fail,
         {},
         0,
         {},
         "--workspace given more than once."},
        {{"--bogus"}, TAction::Fail, {}, 0, {}, "Unknown option 'bogus'."},
        {{"/dev/ttyUSB0"}, TAction::Fail, {}, 0, {}, "Unexpected argument '/dev/ttyUSB0'."},
        // An error is reported even next to --help.
        {{"--help", "--bogus"}, TAction::Fail, {}, 0, {}, "Unknown option 'bogus'."},
    };
    // One parser serves all rows, so Parse must forget the previous row. The row giving only
    // --data-dir /tmp/kv follows one with a device and a rate of 3000000, yet expects no device
    // and a rate of 0.
    TKvCommandLine line(QStringLiteral("Kelvaro64"));
    for (const Case& c : cases) {
        // Names the failing row by its arguments, as all rows share the same checks.
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        // The program's path goes first, as in argv. It must be skipped by the parser, since a
        // bare path such as /dev/ttyUSB0 is an unexpected argument in the table.
        EXPECT_EQ(line.Parse(QStringList{QStringLiteral("/usr/bin/Kelvaro64")} + c.args), c.action);
        // Checked for each row, before the others are left out: an action other than Fail must
        // come with an empty error text.
        EXPECT_EQ(line.ErrorText(), c.error);
        // The values count only when the program goes on to run. The row with --open and --version
        // leaves its device column empty although a device was given, and that column is not
        // compared.
        if (c.action != TAction::Run)
            continue;
        EXPECT_EQ(line.Device(), c.device);
        EXPECT_EQ(line.BaudRate(), c.baud);
        EXPECT_EQ(line.DataDir(), c.dataDir);
    }
}

// Checks the texts the program prints for help and version.
TEST(CommandLine, HelpAndVersionTexts) {
    TKvCommandLine line(QStringLiteral("Kelvaro32"));
    // The program is called "x" in the arguments but Kelvaro32 in the constructor; the texts below
    // must use the latter.
    ASSERT_EQ(line.Parse({QStringLiteral("x"), QStringLiteral("--help")}), TAction::ShowHelp);
    const QString help = line.HelpText();
    EXPECT_TRUE(help.startsWith(QStringLiteral("Usage: Kelvaro32 [options]\n")));
    // Each option is looked for together with its value placeholder, so renaming a placeholder
    // fails here too.
    for (const char* option :
         {"--help", "--version", "--data-dir <DIR>", "--open <DEVICE>", "--baud <N>"})
        EXPECT_TRUE(help.contains(QLatin1String(option))) << option;
    // Qt's own options are accepted, not offered.
    EXPECT_FALSE(help.contains(QLatin1String("platform")));
    // The version the build was made with.
    EXPECT_EQ(line.VersionText(), QStringLiteral("Kelvaro32 " KV_VERSION "\n"));
}

// Follows --data-dir from the arguments to the folder the rest of the program asks for, then
// checks that leaving it out changes nothing.
TEST(CommandLine, DataDirBecomesTheDataDirectory) {
    // The variable belongs to the whole process, so its value is kept here and put back at the end
    // for the tests that follow.
    const QByteArray old = qgetenv("KELVARO_DATA_DIR");
    QTemporaryDir dir;
    TKvCommandLine line(QStringLiteral("Kelvaro64"));
    ASSERT_EQ(line.Parse({QStringLiteral("x"), QStringLiteral("--data-dir"), dir.path()}),
              TAction::Run);
    // Parse only reads the option; this call puts it into effect, so it has to come before
    // KvDataDirectory is asked.
    line.ApplyDataDir();
    // The folder is given without a closing separator and must come back with one, since callers
    // append names to it directly.
    EXPECT_EQ(KvDataDirectory(), dir.path() + QLatin1Char('/'));
    // Without the option the environment stays as it was.
    qputenv("KELVARO_DATA_DIR", "/somewhere");
    // The same object is parsed again without the option. Had it kept the first folder,
    // ApplyDataDir would bring that back in place of /somewhere.
    ASSERT_EQ(line.Parse({QStringLiteral("x")}), TAction::Run);
    line.ApplyDataDir();
    EXPECT_EQ(KvDataDirectory(), QStringLiteral("/somewhere/"));
    // qgetenv gives an empty array for an unset variable as well as for an empty one; both end up
    // unset.
    if (old.isEmpty())
        qunsetenv("KELVARO_DATA_DIR");
    else
        qputenv("KELVARO_DATA_DIR", old);
}
