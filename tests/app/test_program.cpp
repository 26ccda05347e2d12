// The built program as a user starts it: its command line, its data directory
// and its end on SIGTERM.
#include "support/KvChild.h"
#include "support/KvListener.h"
#include "support/KvPrint.h"
#include "support/KvPty.h"

#include <QDir>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {
// Upper limit in milliseconds for each wait on the program. The waits end as soon as their
// condition holds, so a generous value does not slow a passing run.
constexpr int kBoundMs = 20000;

// Keeps the caller's environment but takes out the two variables that could carry a developer's
// own data directory or ports into a test. A test that wants one of them inserts it again
// afterwards.
QProcessEnvironment Environment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("KELVARO_DATA_DIR"));
    env.remove(QStringLiteral("KELVARO_EXTRA_PORTS"));
    return env;
}

// The text of the port logs in `dir`.
QString PortLogs(const QDir& dir) {
    QString text;
    // A directory that does not exist yet gives an empty list, so a caller can poll before the
    // program has made its logs and gets an empty string until then.
    for (const QString& name : dir.entryList({QStringLiteral("*.log")}, QDir::Files)) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            text += QString::fromLocal8Bit(f.readAll());
    }
    return text;
}
} // namespace

TEST(Program, AnswersWithoutADisplay) {
    struct Case {
        QStringList args;
        int exitCode;
        QString out;
        QString err;
    } cases[] = {
        {{"--version"}, 0, "Kelvaro64 " KV_VERSION "\n", ""},
        {{"--help"}, 0, "Usage: Kelvaro64 [options]\n", ""},
        {{"--baud", "9600"}, 2, "", "--baud needs --open.\nTry '" KV_PROGRAM " --help'.\n"},
        {{"--open"}, 2, "", "Missing value after '--open'.\nTry '" KV_PROGRAM " --help'.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        QProcessEnvironment env = Environment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // Asks for a platform that cannot start without the display removed above. A correct
        // answer therefore shows that the options are dealt with before the graphical part starts;
        // otherwise the exit code and the error text would differ.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        KvChild p;
        p.setProcessEnvironment(env);
        ASSERT_TRUE(p.start(QStringLiteral(KV_PROGRAM), c.args));
        ASSERT_TRUE(p.waitForFinished(kBoundMs));
        EXPECT_TRUE(p.normalExit());
        EXPECT_EQ(p.exitCode(), c.exitCode);
        // An empty expected output is compared with the whole text, so stray output fails the
        // case. A non-empty one is compared with as many leading characters as it has.
        const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        // Only the first line of the help.
        EXPECT_EQ(c.out.isEmpty() ? out : out.left(c.out.size()), c.out);
        EXPECT_EQ(err, c.err);
    }
}

TEST(Program, WithoutAGraphicalSessionSaysSoInOneLine) {
    // Qt's default platform, and the X11 one asked for by name.
    for (const QString& platform : {QString(), QStringLiteral("xcb")}) {
        SCOPED_TRACE(platform.toStdString());
        QProcessEnvironment env = Environment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        // For the empty string the variable stays unset, which leaves the choice of platform to
        // Qt.
        if (!platform.isEmpty())
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        QTemporaryDir dir;
        env.insert(QStringLiteral("KELVARO_DATA_DIR"), dir.path());
        KvChild p;
        p.setProcessEnvironment(env);
        ASSERT_TRUE(p.start(QStringLiteral(KV_PROGRAM), {}));
        ASSERT_TRUE(p.waitForFinished(kBoundMs));
        EXPECT_TRUE(p.normalExit());
        EXPECT_EQ(p.exitCode(), 1);
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        // Exactly one newline: an extra line, such as a message of Qt's own about the platform,
        // fails the test.
        EXPECT_EQ(err.count(QLatin1Char('\n')), 1) << err.toStdString();
        EXPECT_TRUE(err.contains(QLatin1String("graphical session"))) << err.toStdString();
    }
}

TEST(Program, OpensTheDeviceInItsDataDirectoryAndEndsOnSigterm) {
    QTemporaryDir dir;
    KvPty pty;
    ASSERT_TRUE(pty.ok());
    // This directory does not exist yet, so the program has to create it before it can write its
    // logs and settings there.
    const QString data = dir.filePath(QStringLiteral("data"));
    QProcessEnvironment env = Environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), dir.path());
    KvChild p;
    p.setProcessEnvironment(env);
    p.setForwardedChannels(true);
    ASSERT_TRUE(p.start(QStringLiteral(KV_PROGRAM),
                        {QStringLiteral("--data-dir"), data, QStringLiteral("--open"),
                         pty.slavePath(), QStringLiteral("--baud"), QStringLiteral("57600")}));
    const QDir logs(data + QStringLiteral("/Logs"));
    const bool opened = QTest::qWaitFor(
        [&] { return PortLogs(logs).contains(QLatin1String(" Was Opened.")); }, kBoundMs);
    // Expected, not asserted: if the port did not open, the test still goes on to terminate the
    // program and check how it ended.
    EXPECT_TRUE(opened);
    if (opened) {
        EXPECT_EQ(pty.slaveSpeed(), 57600u);
    }
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(kBoundMs));
    // A normal exit with code 0 shows that the program handled the signal and left through its own
    // shutdown. Left unhandled, SIGTERM would kill the process.
    EXPECT_TRUE(p.normalExit());
    EXPECT_EQ(p.exitCode(), 0);
    // Closing saved the settings where --data-dir said.
    EXPECT_TRUE(QFile::exists(data + QStringLiteral("/Setting/Kelvaro.ini")));
}

TEST(Program, EndsCleanlyOnSigtermWhileANetworkPortConnects) {
    KvListener full(true);
    ASSERT_TRUE(full.Full);
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    const QString url = full.Url("rfc2217");
    QProcessEnvironment env = Environment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), dir.path());
    // The same URL goes into the extra ports here and into the port name given to --open below, so
    // the two must stay in step.
    env.insert(QStringLiteral("KELVARO_EXTRA_PORTS"), url);
    KvChild p;
    p.setProcessEnvironment(env);
    ASSERT_TRUE(p.start(QStringLiteral(KV_PROGRAM),
                        {QStringLiteral("--data-dir"), data, QStringLiteral("--open"),
                         QStringLiteral("Network Port (") + url + QLatin1Char(')')}));
    // The program's connect waits for the server's answer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return KvConnectsWaitingFor(full.Port) == 1; }, kBoundMs));
    // Has to follow the wait above: sent sooner, the signal could arrive before the connect had
    // begun, and the test would pass without covering a pending attempt.
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(kBoundMs));
    EXPECT_TRUE(p.normalExit()) << p.readAll().toStdString();
    EXPECT_EQ(p.exitCode(), 0);
    // The port's log was saved, and the attempt ended with the program.
    EXPECT_TRUE(
        PortLogs(QDir(data + QStringLiteral("/Logs"))).contains(QLatin1String(" connecting...")));
    EXPECT_EQ(KvConnectsWaitingFor(full.Port), 0);
}
