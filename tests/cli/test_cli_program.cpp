// The `kelvaro` program as users run it, against pseudo-terminals and files.
#include "formats/KvDataDir.h"
#include "net/KvSer2Net.h"
#include "platform/TComPort.h"
#include "support/KvChild.h"
#include "support/KvPty.h"
#include "support/KvTmpfs.h"
#include "support/KvWait.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace {
// KV_CLI_PROGRAM comes from the build and has to expand to a string literal, because
// QStringLiteral accepts nothing else.
const QString kProgram = QStringLiteral(KV_CLI_PROGRAM);

// The program with a data folder of its own and the given extra ports.
struct TCli {
    // Declared before Child and so destroyed after it: the folder goes only once the process
    // object that uses it is gone.
    QTemporaryDir Dir;
    KvChild Child;
    // The environment as the constructor made it, kept so that StartRedirected can add to a copy.
    QProcessEnvironment Env;
    // With `data` empty the program gets a folder path inside Dir, which is not created here. A
    // test passes `data` when several runs are to share one folder, or when it has put settings
    // there beforehand.
    explicit TCli(const QStringList& extra = {}, const QString& data = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KELVARO_DATA_DIR"),
                   data.isEmpty() ? Dir.filePath(QStringLiteral("data")) : data);
        env.insert(QStringLiteral("KELVARO_EXTRA_PORTS"), extra.join(QLatin1Char(':')));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // No platform plugin has this name, and no display is set either, so a program that
        // started a GUI application object would fail in every test here.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("none-at-all"));
        Env = env;
        Child.setProcessEnvironment(env);
    }
    bool Start(const QStringList& args) { return Child.start(kProgram, args); }
    // As `kelvaro ARGS < FILE` holding `input`.
    bool StartWithInput(const QStringList& args, const QByteArray& input) {
        const QString file = Dir.filePath(QStringLiteral("keys"));
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(input) != input.size())
            return false;
        // Closed before the start, so that the buffered bytes are in the file when the shell opens
        // it.
        f.close();
        // The path travels in the environment and is expanded inside quotes, so a space or other
        // special character in it cannot break the shell line.
        return StartRedirected(args, QStringLiteral("< \"$KEYS\""), file);
    }
    // As `kelvaro ARGS REDIRECTION`, through the shell.
    bool StartRedirected(const QStringList& args, const QString& redirection,
                         const QString& keys = {}) {
        QProcessEnvironment env = Env;
        env.insert(QStringLiteral("KEYS"), keys);
        Child.setProcessEnvironment(env);
        // The first argument after the script becomes $0, here the program, and the rest become
        // "$@", so each argument arrives unsplit. With exec the program takes the shell's place
        // and process id: Signal then reaches the program itself, and the exit status is its own.
        return Child.start(QStringLiteral("/bin/sh"),
                           QStringList{QStringLiteral("-c"),
                                       QStringLiteral("exec \"$0\" \"$@\" ") + redirection,
                                       kProgram} +
                               args);
    }
    // Runs to the end and gives the status.
    int Run(const QStringList& args, int ms = 20000) {
        // Failures get values that no exit status can have: -1 when the program did not start or
        // did not end in time, -2 when it crashed or a signal killed it. A comparison with an
        // expected status therefore fails in both cases.
        if (!Start(args) || !Child.waitForFinished(ms))
            return -1;
        return Child.normalExit() ? Child.exitCode() : -2;
    }
    // The tests count on getting everything since the start at each call, not only what is new:
    // WaitOut polls this, and later checks match the whole text again.
    QByteArray Out() const { return Child.readAllStandardOutput(); }
    QByteArray Err() const { return Child.readAllStandardError(); }
    // qWaitFor runs the event loop between its tries, which lets the child's output come in while
    // waiting. As the whole output is searched, text that arrives in pieces is found too.
    bool WaitOut(const QByteArray& text, int ms = KvWaitMs) {
        return QTest::qWaitFor([&] { return Out().contains(text); }, ms);
    }
    bool WaitErr(const QByteArray& text, int ms = KvWaitMs) {
        return QTest::qWaitFor([&] { return Err().contains(text); }, ms);
    }
    // Only for a program that is still running: without a process the id is 0, and kill would then
    // signal the test's own process group.
    void Signal(int sig) { ::kill(pid_t(Child.processId()), sig); }
};

// Lists the paths of everything below `dir`, hidden entries included. Sorting makes two snapshots
// comparable whatever order the file system gives. Contents are not looked at, so a rewritten file
// does not show.
QStringList Files(const QString& dir) {
    QStringList out;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    out.sort();
    return out;
}
} // namespace

TEST(CliProgram, NeedsNeitherGuiNorWidgets) {
    KvChild p;
    // The dynamic section names only the libraries the program itself is linked to, not those that
    // they pull in.
    ASSERT_TRUE(p.start(QStringLiteral("readelf"), {QStringLiteral("-d"), kProgram}));
    ASSERT_TRUE(p.waitForFinished(30000));
    const QString dyn = QString::fromLocal8Bit(p.readAllStandardOutput());
    // The check can fail: the section is read and names Qt Core.
    ASSERT_TRUE(dyn.contains(QLatin1String("(NEEDED)"))) << dyn.toStdString();
    EXPECT_TRUE(dyn.contains(QLatin1String("libQt6Core"))) << dyn.toStdString();
    EXPECT_FALSE(dyn.contains(QLatin1String("libQt6Gui"))) << dyn.toStdString();
    EXPECT_FALSE(dyn.contains(QLatin1String("libQt6Widgets"))) << dyn.toStdString();
}

TEST(CliProgram, ExitStatusOfCommandLines) {
    KvPty pty;
    ASSERT_TRUE(pty.ok());
    const QString port = pty.slavePath();
    // The folder exists but nothing is ever created under `missing`, so the name serves both as a
    // device and as a payload file that is not there.
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("missing"));
    struct Case {
        QStringList args;
        int status;
        const char* said; // on standard error
    };
    // Status 2 is a command line that is refused, 3 a port that cannot be opened, 1 a payload file
    // that cannot be read. The row with `--file` names a port that does open, so its 1 can only
    // come from the file.
    const std::vector<Case> cases = {
        {{}, 2, "no command"},
        {{"frobnicate"}, 2, "unknown command"},
        {{"monitor"}, 2, "needs a port"},
        {{"monitor", port, "--baud", "fast"}, 2, "--baud"},
        {{"monitor", port, "--parity", "sometimes"}, 2, "--parity"},
        {{"monitor", port, "--hex", "7"}, 2, "--hex"},
        {{"monitor", port, "--bogus"}, 2, "unknown option"},
        {{"log", port}, 2, "--out"},
        {{"log", port, "--out", "x", "--rotate", "often"}, 2, "--rotate"},
        {{"send", port}, 2, "one of"},
        {{"send", port, "a", "--hex", "AA"}, 2, "one of"},
        {{"send", port, "--hex", "AA GG"}, 2, "hexadecimal"},
        {{"send", port, "--packet", "7"}, 2, "never sent"},
        {{"send", port, "bad\\q"}, 2, "escape"},
        {{"--data-dir"}, 2, "--data-dir"},
        {{"monitor", missing}, 3, "cannot open"},
        {{"send", missing, "x"}, 3, "cannot open"},
        {{"send", port, "--file", missing}, 1, "cannot read"},
        {{"send", port, "hello"}, 0, ""},
        {{"list"}, 0, ""},
        {{"--help"}, 0, ""},
        {{"monitor", "--help"}, 0, ""},
        {{"--version"}, 0, ""},
    };
    // A new TCli for each row, so that standard error holds the words of that run alone.
    for (const Case& c : cases) {
        TCli cli;
        EXPECT_EQ(cli.Run(c.args), c.status) << c.args.join(' ').toStdString();
        EXPECT_TRUE(cli.Err().contains(c.said))
            << c.args.join(' ').toStdString() << ": " << cli.Err().toStdString();
        // The rows that succeed have an empty `said`, which any text contains, so the check above
        // proves nothing for them. Their silence is checked here.
        if (c.status == 0) {
            EXPECT_TRUE(cli.Err().isEmpty()) << cli.Err().toStdString();
        }
    }
    // What a missing device is, in the system's words.
    TCli cli;
    cli.Run({QStringLiteral("monitor"), missing});
    EXPECT_TRUE(cli.Err().contains(std::strerror(ENOENT))) << cli.Err().toStdString();
}

TEST(CliProgram, SendPutsTheBytesOnTheLineAndShowsTheAnswer) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("payload.bin"));
    QByteArray payload;
    // As 7 and 256 have no common factor, the values run through all 256 bytes before repeating:
    // 0, 7, 14 up to 252, then 3. Control characters, CR, LF and 0xFF are all among them, so any
    // translation by the terminal layer would change the payload.
    for (int k = 0; k < 300000; ++k)
        payload += char(k * 7);
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(payload);
    }
    struct Case {
        QStringList args;
        QByteArray wire;
    };
    // The packet row has no data and is just its 10 leading bytes: the marker c4 a7, type 0b for
    // 11, index 0 of 1, then 00 0a, the length of the whole packet.
    const std::vector<Case> cases = {
        {{"AT+RST\\r\\n"}, "AT+RST\r\n"},
        {{"--hex", "AA 55 00 ff"}, QByteArray("\xaa\x55\x00\xff", 4)},
        {{"--packet", "11"}, QByteArray("\xc4\xa7\x0b\x00\x00\x00\x01\x00\x0a\x00", 10)},
        {{"--file", file}, payload},
    };
    for (const Case& c : cases) {
        KvPty pty;
        TCli cli;
        ASSERT_TRUE(cli.Start(QStringList{QStringLiteral("send"), pty.slavePath()} + c.args));
        // Read before waiting for the end: a pseudo-terminal buffers far less than the 300000
        // bytes of the file case, so the program can finish only while somebody takes them.
        const QByteArray got = pty.read(int(c.wire.size()), 20000);
        ASSERT_TRUE(cli.Child.waitForFinished(20000));
        EXPECT_EQ(cli.Child.exitCode(), 0) << cli.Err().toStdString();
        EXPECT_EQ(got.size(), c.wire.size()) << c.args.join(' ').toStdString();
        // Compared inside EXPECT_TRUE so that a failure does not print the whole payload; the size
        // check before it tells how much is missing.
        EXPECT_TRUE(got == c.wire) << c.args.join(' ').toStdString();
    }
    // With --wait-ms the answer shows, in the rows asked for.
    KvPty pty;
    TCli cli;
    ASSERT_TRUE(cli.Start({QStringLiteral("send"), pty.slavePath(), QStringLiteral("ver\\r"),
                           QStringLiteral("--wait-ms"), QStringLiteral("3000")}));
    // Taking the command first proves that the port is open, so the answer comes after the
    // question and within the wait.
    ASSERT_EQ(pty.read(4, 10000), QByteArray("ver\r"));
    ASSERT_TRUE(pty.write("v1.2.3\r\n"));
    // No signal is sent here: the program has to end by itself when its wait is over.
    ASSERT_TRUE(cli.Child.waitForFinished(20000));
    EXPECT_EQ(cli.Child.exitCode(), 0);
    EXPECT_EQ(cli.Out(), QByteArray("v1.2.3\r\n"));
}

TEST(CliProgram, MonitorShowsStampedLinesAndSendsPipedInput) {
    KvPty pty;
    TCli cli;
    // The input file is at its end as soon as these six bytes are read. The monitor has to go on
    // after that, since the device's text comes only later.
    ASSERT_TRUE(cli.StartWithInput({QStringLiteral("monitor"), pty.slavePath(),
                                    QStringLiteral("--stamp"), QStringLiteral("ms")},
                                   "reset\r"));
    EXPECT_EQ(pty.read(6, 10000), QByteArray("reset\r"));
    ASSERT_TRUE(pty.write("booting\r\nready\r\npartial"));
    // The last line has no line break, so this passes only if the monitor shows text without
    // waiting for a line to be complete.
    ASSERT_TRUE(cli.WaitOut("partial"));
    cli.Signal(SIGTERM);
    ASSERT_TRUE(cli.Child.waitForFinished(10000));
    EXPECT_EQ(cli.Child.exitCode(), 0) << cli.Err().toStdString();
    const QString out = QString::fromUtf8(cli.Out());
    // Matches the whole output from end to end: one stamp before each line, also before the
    // unfinished one, with the device's CR LF kept, as in "(05:06:07.089) booting".
    static const QRegularExpression stamped(
        QStringLiteral("^\\(\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\) booting\\r\\n"
                       "\\(\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\) ready\\r\\n"
                       "\\(\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\) partial$"));
    EXPECT_TRUE(stamped.match(out).hasMatch()) << out.toStdString();
}

TEST(CliProgram, APortThatHangsUpEndsTheMonitorWithItsStatus) {
    KvPty pty;
    TCli cli;
    ASSERT_TRUE(cli.Start({QStringLiteral("monitor"), pty.slavePath()}));
    ASSERT_TRUE(pty.write("last words\n"));
    // The text has to be out before the master closes, so that the hang-up is the only thing left
    // for the program to meet.
    ASSERT_TRUE(cli.WaitOut("last words\n"));
    // Closing the master end is to the program what pulling out the device is: its end of the line
    // hangs up.
    pty.closeMaster();
    ASSERT_TRUE(cli.Child.waitForFinished(20000));
    EXPECT_EQ(cli.Child.exitCode(), 4) << cli.Err().toStdString();
    EXPECT_TRUE(cli.Err().contains("hung up")) << cli.Err().toStdString();
}

TEST(CliProgram, TerminateDuringAFloodWritesOutEveryByte) {
    KvPty pty;
    TCli cli;
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("flood.log"));
    ASSERT_TRUE(cli.Start({QStringLiteral("log"), pty.slavePath(), QStringLiteral("--out"), log,
                           QStringLiteral("--baud"), QStringLiteral("115200")}));
    // Lines until the program has taken some; the rest as fast as it goes.
    QByteArray sent;
    // About 5 MB of numbered lines, so that a lost, doubled or swapped piece changes the
    // comparison at the end.
    for (int k = 0; k < 200000; ++k)
        sent += "line " + QByteArray::number(k) + " of the flood\r\n";
    ASSERT_TRUE(pty.write(sent.left(4096)));
    // Bytes in the log prove that the port is open and being read. Without this wait the signal
    // could meet a program that is still starting.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(log).size() > 0; }, KvWaitMs));
    ASSERT_TRUE(pty.write(sent.mid(4096)));
    // Everything is with the kernel or the program now.
    cli.Signal(SIGTERM);
    ASSERT_TRUE(cli.Child.waitForFinished(10000));
    EXPECT_EQ(cli.Child.exitCode(), 0) << cli.Err().toStdString();
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray got = f.readAll();
    // The size comes first because it gives a readable failure; the comparison after it does not
    // print megabytes.
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
}

// `log` writes on the port's reader thread: a partial row still shows once
// the line pauses, and a hang-up still ends the program after the last byte.
TEST(CliProgram, LogShowsAPartialRowAtAPauseAndEndsOnHangUp) {
    KvPty pty;
    TCli cli;
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("rows.log"));
    ASSERT_TRUE(cli.Start({QStringLiteral("log"), pty.slavePath(), QStringLiteral("--out"), log,
                           QStringLiteral("--hex"), QStringLiteral("16")}));
    // Opens the file anew at each call to see what is in it by now, and gives nothing while it
    // does not exist yet.
    const auto file = [&] {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // 19 bytes at 16 to a row: the text, CR, LF and 01 fill the first row, and "XYZ" stays over.
    // No further byte comes to complete that row, so only the pause can bring it out.
    ASSERT_TRUE(pty.write(QByteArray("Hello, board!\r\n\x01XYZ", 19)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return file().endsWith("XYZ\n"); }, KvWaitMs))
        << file().toStdString();
    const QList<QByteArray> rows = file().split('\n');
    // Two rows and the empty piece after the last line break.
    ASSERT_EQ(rows.size(), 3);
    EXPECT_TRUE(rows[0].endsWith("   Hello, board!")) << rows[0].toStdString();
    EXPECT_TRUE(rows[1].startsWith("58 59 5A ")) << rows[1].toStdString();
    // The pause closed the row before, so these three bytes have to start a new one and not
    // continue after "XYZ".
    ASSERT_TRUE(pty.write("bye"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return file().endsWith("   bye\n"); }, KvWaitMs));
    pty.closeMaster();
    ASSERT_TRUE(cli.Child.waitForFinished(20000));
    EXPECT_EQ(cli.Child.exitCode(), 4) << cli.Err().toStdString();
    EXPECT_TRUE(cli.Err().contains("hung up")) << cli.Err().toStdString();
}

TEST(CliProgram, LogRotatesBySizeAndReopensOnHangUpSignal) {
    KvPty pty;
    TCli cli;
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("board.log"));
    ASSERT_TRUE(cli.Start({QStringLiteral("log"), pty.slavePath(), QStringLiteral("--out"), log,
                           QStringLiteral("--rotate"), QStringLiteral("4k"),
                           QStringLiteral("--keep"), QStringLiteral("50")}));
    QByteArray first;
    // 9890 bytes in all. Two files of 4096 hold 8192, so at least three are needed, far from the
    // 50 that are kept: nothing is deleted, and the parts can be put together again.
    for (int k = 0; k < 1000; ++k)
        first += "first " + QByteArray::number(k) + "\n";
    ASSERT_TRUE(pty.write(first.left(100)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(log).size() > 0; }, KvWaitMs));
    ASSERT_TRUE(pty.write(first.mid(100)));
    // The highest number is the oldest file, so counting down and adding the live log last
    // restores the order of the bytes. Numbers without a file are skipped. Each closed file is
    // also held to the limit of 4k, which is 4096 bytes.
    auto joined = [&] {
        QByteArray all;
        for (int k = 50; k >= 1; --k) {
            QFile f(log + QLatin1Char('.') + QString::number(k));
            if (f.open(QIODevice::ReadOnly)) {
                const QByteArray part = f.readAll();
                EXPECT_LE(part.size(), 4096);
                all += part;
            }
        }
        QFile f(log);
        if (f.open(QIODevice::ReadOnly))
            all += f.readAll();
        return all;
    };
    // Waits for at least the full size, so that doubled bytes end the wait too and fail in the
    // comparison that follows.
    ASSERT_TRUE(QTest::qWaitFor([&] { return joined().size() >= first.size(); }, KvWaitMs));
    EXPECT_EQ(joined(), first);
    // logrotate moves the file away and sends SIGHUP: the old file keeps
    // what came before, a new one takes what comes after.
    const QString moved = dir.filePath(QStringLiteral("moved.log"));
    // A rename does not touch the program's open file: until the signal it would go on writing to
    // the moved one.
    ASSERT_TRUE(QFile::rename(log, moved));
    cli.Signal(SIGHUP);
    // The new file shows that the signal has been acted on. Text sent earlier could still land in
    // the moved file.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(log); }, KvWaitMs));
    ASSERT_TRUE(pty.write("after the signal\n"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QFile f(log);
            return f.open(QIODevice::ReadOnly) && f.readAll() == "after the signal\n";
        },
        KvWaitMs));
    cli.Signal(SIGTERM);
    ASSERT_TRUE(cli.Child.waitForFinished(10000));
    EXPECT_EQ(cli.Child.exitCode(), 0) << cli.Err().toStdString();
    QFile m(moved);
    ASSERT_TRUE(m.open(QIODevice::ReadOnly));
    // Earlier rotations took the beginning away, so the moved file holds only the tail of the
    // first text. It would not match if anything sent after the signal had gone there.
    EXPECT_TRUE(first.endsWith(m.readAll()));
}

TEST(CliProgram, AnUnwritableLogIsSaidAndEndsWithItsStatus) {
    KvPty pty;
    TCli cli;
    // /dev/full opens like any file but fails each write with ENOSPC, so the log starts normally
    // and meets a full disk at its first bytes.
    ASSERT_TRUE(cli.Start({QStringLiteral("log"), pty.slavePath(), QStringLiteral("--out"),
                           QStringLiteral("/dev/full")}));
    ASSERT_TRUE(pty.write("lost unless kept\n"));
    ASSERT_TRUE(cli.WaitErr("cannot write to /dev/full"));
    EXPECT_TRUE(cli.Err().contains(std::strerror(ENOSPC))) << cli.Err().toStdString();
    // A failed write does not end `log`, which is still running here. It takes the signal to end
    // it, and only then comes the count of what was lost, 17 bytes being the one line sent above.
    cli.Signal(SIGTERM);
    ASSERT_TRUE(cli.Child.waitForFinished(10000));
    EXPECT_EQ(cli.Child.exitCode(), 6);
    EXPECT_TRUE(cli.Err().contains("17 bytes could not be written")) << cli.Err().toStdString();
}

TEST(CliProgram, ListShowsThePortsOfTheWindowAndWritesNothing) {
    KvPty pty;
    TCli cli({pty.slavePath(), QStringLiteral("tcp://127.0.0.1:7001")});
    // The window's configuration names a network port of its own.
    const QString data = cli.Dir.filePath(QStringLiteral("data"));
    QDir().mkpath(data + QStringLiteral("/Setting"));
    {
        QFile f(data + QStringLiteral("/Setting/Kelvaro.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[NetworkPorts]\r\nPort1=rfc2217://board.lab:4001\r\n");
    }
    // Taken after the test's own files are in place and before the first run, so that any new path
    // is the program's doing.
    const QStringList before = Files(cli.Dir.path());
    ASSERT_EQ(cli.Run({QStringLiteral("list"), QStringLiteral("--json")}), 0);
    const QJsonArray ports = QJsonDocument::fromJson(cli.Out()).array();
    QStringList paths, kinds;
    for (const QJsonValue& v : ports) {
        paths << v.toObject().value(QStringLiteral("path")).toString();
        kinds << v.toObject().value(QStringLiteral("kind")).toString();
    }
    // Paths and kinds were filled in the same pass, so one index serves both and the JSON array.
    // Output that is not a JSON array leaves them empty, and the assertion below stops the test
    // before anything is indexed with -1.
    const qsizetype at = paths.indexOf(pty.slavePath());
    ASSERT_GE(at, 0) << cli.Out().toStdString();
    EXPECT_EQ(kinds[at], QStringLiteral("extra"));
    EXPECT_EQ(ports[at].toObject().value(QStringLiteral("name")).toString(),
              QStringLiteral("Virtual Serial Port (") + pty.slavePath() + QLatin1Char(')'));
    EXPECT_TRUE(paths.contains(QStringLiteral("tcp://127.0.0.1:7001")));
    EXPECT_TRUE(paths.contains(QStringLiteral("rfc2217://board.lab:4001")));
    // The plain list: the same ports, a line each, the path first.
    TCli plain({pty.slavePath()});
    ASSERT_EQ(plain.Run({QStringLiteral("list")}), 0);
    EXPECT_TRUE(plain.Out().contains(
        (pty.slavePath() + QStringLiteral("\tVirtual Serial Port (")).toUtf8()));
    // A listed name opens the port, and nothing was written to the data folder.
    TCli byName({pty.slavePath()}, data);
    const QString name =
        QStringLiteral("Virtual Serial Port (") + pty.slavePath() + QLatin1Char(')');
    // The name holds spaces and parentheses; started without a shell, it stays one argument.
    ASSERT_TRUE(byName.Start({QStringLiteral("send"), name, QStringLiteral("by name")}));
    EXPECT_EQ(pty.read(7, 10000), QByteArray("by name"));
    ASSERT_TRUE(byName.Child.waitForFinished(10000));
    EXPECT_EQ(byName.Child.exitCode(), 0) << byName.Err().toStdString();
    EXPECT_EQ(Files(cli.Dir.path()), before);
}

TEST(CliProgram, StoredPortSettingsApplyUnlessTheCommandLineSaysOtherwise) {
    KvPty pty;
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    QDir().mkpath(data + QStringLiteral("/Setting"));
    // The window kept 57600 for this port, in the file it keeps under the port's name.
    const QString name =
        QStringLiteral("Virtual Serial Port (") + pty.slavePath() + QLatin1Char(')');
    {
        // The port is never opened: the object only writes a settings file in the form the program
        // reads. The name contains the slashes of the device path, so it is made into a valid file
        // name first.
        TComPort stored;
        stored.SetBaudRate(br57600);
        stored.StoreSettings(data + QStringLiteral("/Setting/") +
                             KvFitFileName(KvSafeFileName(name), QStringLiteral(".ini")));
    }
    struct Case {
        QStringList extra;
        unsigned speed;
    };
    // Both rows meet the same stored 57600. The first has to use it, the second to put 19200 in
    // its place.
    for (const Case& c :
         {Case{{}, 57600u}, Case{{QStringLiteral("--baud"), QStringLiteral("19200")}, 19200u}}) {
        TCli cli({pty.slavePath()}, data);
        // The command line gives the path while the settings lie under the name, so the program
        // has to find the one through the other.
        ASSERT_TRUE(cli.Start(QStringList{QStringLiteral("monitor"), pty.slavePath()} + c.extra));
        // Once this line is shown, the port is open and its speed is set, so the check below does
        // not come too early.
        ASSERT_TRUE(pty.write("x\n"));
        ASSERT_TRUE(cli.WaitOut("x\n"));
        // While it is open: a port that closes gets its former settings back.
        EXPECT_EQ(pty.slaveSpeed(), c.speed) << c.extra.join(' ').toStdString();
        cli.Signal(SIGTERM);
        ASSERT_TRUE(cli.Child.waitForFinished(10000));
        EXPECT_EQ(cli.Child.exitCode(), 0) << cli.Err().toStdString();
    }
}

TEST(CliProgram, ReopenWaitsForTheDeviceToComeBack) {
    // A link stands for the device, as /dev/serial/by-id does; the device
    // comes back under another node.
    QTemporaryDir dir;
    const QString link = dir.filePath(QStringLiteral("board"));
    // Held by pointer so that it can be closed in the middle of the test. The second one is open
    // at the same time, which guarantees it a different node.
    auto first = std::make_unique<KvPty>();
    KvPty second;
    ASSERT_TRUE(QFile::link(first->slavePath(), link));
    TCli cli;
    ASSERT_TRUE(cli.Start({QStringLiteral("monitor"), link, QStringLiteral("--reopen")}));
    ASSERT_TRUE(first->write("before\n"));
    ASSERT_TRUE(cli.WaitOut("before\n"));
    // The same hang-up that ends a plain monitor with status 4; with `--reopen` the program has to
    // stay and wait.
    first.reset();
    ASSERT_TRUE(cli.WaitErr("waiting for"));
    // Removes the link, not the device it points to. QFile::link does not replace an existing
    // name, so the old link has to go first.
    QFile::remove(link);
    ASSERT_TRUE(QFile::link(second.slavePath(), link));
    ASSERT_TRUE(cli.WaitErr("reopened"));
    ASSERT_TRUE(second.write("after\n"));
    // Standard output holds the device's text alone: the words about waiting and reopening go to
    // standard error and do not come between the two lines.
    ASSERT_TRUE(cli.WaitOut("before\nafter\n"));
    cli.Signal(SIGINT);
    ASSERT_TRUE(cli.Child.waitForFinished(10000));
    EXPECT_EQ(cli.Child.exitCode(), 0) << cli.Err().toStdString();
}

TEST(CliProgram, OutputThatCannotBeWrittenIsSaidAndEndsWithItsStatus) {
    KvPty pty;
    TCli cli;
    ASSERT_TRUE(cli.StartRedirected({QStringLiteral("monitor"), pty.slavePath()},
                                    QStringLiteral("> /dev/full")));
    ASSERT_TRUE(pty.write("nowhere to go\n"));
    // No signal here: unlike `log`, which goes on after a failed write, the monitor ends by itself
    // when its output fails.
    ASSERT_TRUE(cli.Child.waitForFinished(20000));
    EXPECT_EQ(cli.Child.exitCode(), 6);
    EXPECT_TRUE(cli.Err().contains("cannot write to standard output")) << cli.Err().toStdString();
    EXPECT_TRUE(cli.Err().contains(std::strerror(ENOSPC))) << cli.Err().toStdString();
}

TEST(CliProgram, NetworkPortsThroughARealSer2Net) {
    if (!TSer2Net::Available())
        GTEST_SKIP() << "ser2net is not installed";
    TSer2Net s;
    ASSERT_TRUE(s.Start());
    // A board behind rfc2217:// answers what the monitor sends it; what it
    // sends before anyone connects is lost, so it waits for the first word.
    TCli cli;
    ASSERT_TRUE(cli.StartWithInput({QStringLiteral("monitor"), s.TelnetUrl(),
                                    QStringLiteral("--baud"), QStringLiteral("57600")},
                                   "hello\r"));
    EXPECT_EQ(s.TelnetPty.read(6, KvWaitMs), QByteArray("hello\r"));
    ASSERT_TRUE(s.TelnetPty.write("login: "));
    ASSERT_TRUE(cli.WaitOut("login: "));
    // The line settings went across to the far side's serial port.
    EXPECT_TRUE(QTest::qWaitFor([&] { return s.TelnetPty.slaveSpeed() == 57600u; }, KvWaitMs))
        << s.TelnetPty.slaveSpeed();
    cli.Signal(SIGTERM);
    ASSERT_TRUE(cli.Child.waitForFinished(10000));
    EXPECT_EQ(cli.Child.exitCode(), 0) << cli.Err().toStdString();
    // `log` takes the bytes after the telnet layer: a 0xFF the board sends
    // comes through once.
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("net.log"));
    TCli logger;
    ASSERT_TRUE(logger.Start({QStringLiteral("log"), s.TelnetUrl(), QStringLiteral("--out"), log}));
    // 0xFF introduces a command in telnet, so as data it is doubled on the wire and the receiver
    // has to make it one again. The length is given because the bytes are binary.
    const QByteArray board("\xff\x01 binary\n", 10);
    QByteArray got;
    // A line break is sent again at each try until the log has something in it, so it may hold
    // several of them before the real data.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // What the board sends before the connection is made is lost.
            if (QFileInfo(log).size() == 0)
                s.TelnetPty.write("\n");
            QFile f(log);
            got = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
            return got.endsWith("\n");
        },
        KvWaitMs));
    ASSERT_TRUE(s.TelnetPty.write(board));
    // Only the end is compared, because the number of line breaks before it is not known.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            QFile f(log);
            got = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
            return got.endsWith(board);
        },
        KvWaitMs))
        << got.toHex(' ').toStdString();
    logger.Signal(SIGTERM);
    ASSERT_TRUE(logger.Child.waitForFinished(10000));
    EXPECT_EQ(logger.Child.exitCode(), 0) << logger.Err().toStdString();
    // And bytes go out through a plain tcp:// port.
    TCli send;
    ASSERT_TRUE(send.Start(
        {QStringLiteral("send"), s.RawUrl(), QStringLiteral("--hex"), QStringLiteral("01 02 A5")}));
    EXPECT_EQ(s.RawPty.read(3, 10000), QByteArray("\x01\x02\xa5"));
    ASSERT_TRUE(send.Child.waitForFinished(10000));
    EXPECT_EQ(send.Child.exitCode(), 0) << send.Err().toStdString();
    // A server that is not there: the port cannot be opened.
    TCli none;
    // A connection that cannot be made counts as a port that does not open, with the same status 3
    // as a missing device.
    EXPECT_EQ(none.Run({QStringLiteral("monitor"),
                        QStringLiteral("tcp://127.0.0.1:%1").arg(KvFreeTcpPort())}),
              3);
    EXPECT_TRUE(none.Err().contains("cannot open")) << none.Err().toStdString();
}
