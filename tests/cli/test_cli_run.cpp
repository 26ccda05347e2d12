// `kelvaro run`: Lua scripts against pseudo-terminal devices, their exit
// statuses, signals, and the examples of examples/ against scripted devices.
#include "support/KvChild.h"
#include "support/KvPty.h"
#include "support/KvWait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>

namespace {
// Runs Lua scripts through the program's `run` command while the test plays the devices they talk
// to. TRunCli writes the script, starts the program and gives its status and output. The devices
// are pseudo-terminals or a local TCP server, and for the examples PlayDevice answers from a list
// of questions and replies until the program ends. Scripts report mostly through their exit
// status, so the tests let them compute it from what they received.
const QString kRunProgram = QStringLiteral(KV_CLI_PROGRAM);
const QString kExamples = QStringLiteral(KV_EXAMPLES_DIR);

struct TRunCli {
    // Outlives the child object, as it is declared before it. The script and the data folder both
    // lie in here.
    QTemporaryDir Dir;
    KvChild Child;
    TRunCli() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KELVARO_DATA_DIR"), Dir.filePath(QStringLiteral("data")));
        env.remove(QStringLiteral("DISPLAY"));
        Child.setProcessEnvironment(env);
    }
    QString Script(const QByteArray& text) {
        // The name is fixed because the tests look for it in error messages such as "test.lua:2:
        // boom". A second call for the same object overwrites the first script.
        const QString file = Dir.filePath(QStringLiteral("test.lua"));
        QFile f(file);
        if (f.open(QIODevice::WriteOnly))
            f.write(text);
        return file;
    }
    bool Start(const QStringList& args) {
        return Child.start(kRunProgram, QStringList{"run"} + args);
    }
    int Status(int ms = KvWaitMs) {
        // -1 stands for a program that is still running after the wait, -2 for one that ended
        // abnormally. A script's own status is never negative.
        if (!Child.waitForFinished(ms))
            return -1;
        return Child.normalExit() ? Child.exitCode() : -2;
    }
    QByteArray Err() const { return Child.readAllStandardError(); }
    QByteArray Out() const { return Child.readAllStandardOutput(); }
};

// A device on the far side of a pty: each time the port sends the next
// `ask`, it answers with its `answer`, in order, until the program ends.
struct TStep {
    // An empty Ask matches at once, so its Answer goes out right after the one before it, without
    // the program sending anything.
    QByteArray Ask, Answer;
};
QByteArray PlayDevice(KvPty& pty, KvChild& child, const std::vector<TStep>& steps) {
    // `heard` keeps all that came, for the caller; `pending` keeps only what no step has used yet.
    QByteArray heard, pending;
    size_t step = 0;
    QElapsedTimer t;
    t.start();
    // A wait of 0 just asks whether the program has ended. The time limit ends the loop for a
    // script that hangs, and Status then reports it.
    while (!child.waitForFinished(0) && t.elapsed() < KvWaitMs) {
        // The short read limit lets the loop look at the program again every 20 ms, even when the
        // line is silent.
        const QByteArray got = pty.read(1 << 16, 20);
        heard += got;
        pending += got;
        // A loop and not a single test, because one read can bring several questions, and an empty
        // one needs no bytes at all.
        while (step < steps.size()) {
            const qsizetype at = pending.indexOf(steps[step].Ask);
            if (at < 0)
                break;
            // The question and all before it are used up, so the same bytes cannot serve two
            // steps. After "AT\r" is answered, nothing of it is left when "ATI\r" is looked for.
            pending.remove(0, at + steps[step].Ask.size());
            pty.write(steps[step].Answer);
            ++step;
        }
    }
    return heard;
}
} // namespace

TEST(CliRun, ExitStatusOfScriptsAndCommandLines) {
    KvPty pty;
    ASSERT_TRUE(pty.ok());
    const QString port = pty.slavePath();
    struct Case {
        QByteArray script; // none: the script file is missing
        QStringList args;  // after the script
        int status;
        const char* said; // on standard error
    };
    const std::vector<Case> cases = {
        {"local x = 1", {}, 0, ""},
        {"exit(4)", {}, 4, ""},
        {"os.exit(9)", {"--port", port}, 9, ""},
        {"\nerror('boom')", {}, 1, "test.lua:2: boom"},
        {"send('x')", {}, 1, "test.lua:1: no port to use"},
        {"log('said') exit(0)", {}, 0, "said"},
        {"exit(tonumber(arg[1]) + select('#', ...))", {"--", "5", "x"}, 7, ""},
        {"os.execute('true')", {}, 1, "os.execute is not available"},
        {QByteArray(), {}, 1, "cannot open"},
        {"exit(0)", {"--port", "/dev/kelvaro-none"}, 3, "cannot open /dev/kelvaro-none"},
        {"exit(0)", {"--port", port, "--baud", "fast"}, 2, "--baud"},
        {"exit(0)", {"--eol", "nl"}, 2, "--eol"},
        {"exit(0)", {"--bogus"}, 2, "unknown option"},
    };
    for (const Case& c : cases) {
        TRunCli cli;
        // isNull and not isEmpty: only the default QByteArray() means that the file is missing,
        // while an empty script would still be written.
        const QString script = c.script.isNull() ? cli.Dir.filePath(QStringLiteral("missing.lua"))
                                                 : cli.Script(c.script);
        ASSERT_TRUE(cli.Start(QStringList{script} + c.args));
        EXPECT_EQ(cli.Status(), c.status) << c.script.toStdString();
        EXPECT_TRUE(cli.Err().contains(c.said))
            << c.script.toStdString() << ": " << cli.Err().toStdString();
    }
    TRunCli cli;
    ASSERT_TRUE(cli.Child.start(kRunProgram, {QStringLiteral("run")}));
    EXPECT_EQ(cli.Status(), 2);
    EXPECT_TRUE(cli.Err().contains("needs a script")) << cli.Err().toStdString();
}

TEST(CliRun, ScriptTalksToTwoPortsAndShowsWhatCame) {
    KvPty a, b;
    TRunCli cli;
    // Calls without a port, send_line and send, use the first --port, which is `a`. The second is
    // fetched by the path given after the "--".
    const QString script = cli.Script("local b = port(arg[1])\n"
                                      "send_line('hello')\n"
                                      "local line = b:read_line(20000)\n"
                                      "send('got ' .. line)\n");
    ASSERT_TRUE(
        cli.Start({script, QStringLiteral("--port"), a.slavePath(), QStringLiteral("--port"),
                   b.slavePath(), QStringLiteral("--eol"), QStringLiteral("lf"),
                   QStringLiteral("--show"), QStringLiteral("--"), b.slavePath()}));
    EXPECT_EQ(a.read(6, KvWaitMs), QByteArray("hello\n"));
    ASSERT_TRUE(b.write("world\r\n"));
    // Nine bytes: read_line took the CR LF off "world", and send adds no line end, unlike
    // send_line.
    EXPECT_EQ(a.read(9, KvWaitMs), QByteArray("got world"));
    EXPECT_EQ(cli.Status(), 0) << cli.Err().toStdString();
    // --show prints what the ports received, with its line end, and not what the script sent.
    EXPECT_EQ(cli.Out(), QByteArray("world\r\n"));
}

TEST(CliRun, ScriptOnANetworkPortStartsOnceConnected) {
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    TRunCli cli;
    const QString url = QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort());
    // expect gives the captured group as its third value, so "ok 42;" turns into status 42.
    // Without a number the script would end with 9, which tells a failed capture from success.
    ASSERT_TRUE(cli.Start({cli.Script("send('hi\\n')\n"
                                      "local i, m, n = expect({re = [[ok (\\d+)]]}, 20000)\n"
                                      "exit(tonumber(n) or 9)\n"),
                           QStringLiteral("--port"), url}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.hasPendingConnections(); }, KvWaitMs));
    QTcpSocket* s = server.nextPendingConnection();
    // TCP may deliver the three bytes in pieces, so the test waits for all of them before it
    // reads.
    ASSERT_TRUE(QTest::qWaitFor([&] { return s->bytesAvailable() >= 3; }, KvWaitMs));
    EXPECT_EQ(s->readAll(), QByteArray("hi\n"));
    s->write("ok 42;");
    // write only queues the bytes. They have to leave before Status blocks on a script that is
    // waiting for them.
    ASSERT_TRUE(s->waitForBytesWritten(KvWaitMs));
    EXPECT_EQ(cli.Status(), 42) << cli.Err().toStdString();
}

TEST(CliRun, SignalsStopABusyScript) {
    for (const int sig : {SIGTERM, SIGINT}) {
        KvPty pty;
        TRunCli cli;
        // The endless loop never calls into the program again, so the signal has to break into
        // running Lua code.
        ASSERT_TRUE(cli.Start({cli.Script("log('ready') while true do end"),
                               QStringLiteral("--port"), pty.slavePath()}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return cli.Err().contains("ready"); }, KvWaitMs));
        ::kill(pid_t(cli.Child.processId()), sig);
        // 128 plus the signal's number, as shells report it: 143 for SIGTERM and 130 for SIGINT.
        // The program must exit with it by itself, because being killed by the signal would give
        // -2 here.
        EXPECT_EQ(cli.Status(), 128 + sig) << cli.Err().toStdString();
    }
}

TEST(CliRun, ExamplesAgainstScriptedDevices) {
    struct Case {
        const char* example;
        QStringList args;
        std::vector<TStep> device;
        int status;
        const char* said;
    };
    // The questions hold the line end the script sends: "\r\n" by default, "\r" with --eol cr. The
    // two reset cases differ in whether the banner comes: the first sends it through an empty
    // question right after the boot text, the second leaves it out and lets the 300 ms run out.
    const std::vector<Case> cases = {
        {"login.lua",
         {"--", "root", "secret"},
         {{"\r\n", "\r\nboard login: "},
          {"root\r\n", "root\r\nPassword: "},
          {"secret\r\n", "\r\nWelcome\r\n# "}},
         0,
         "logged in as root"},
        {"login.lua",
         {"--", "root", "wrong"},
         {{"\r\n", "\r\nboard login: "},
          {"root\r\n", "Password: "},
          {"wrong\r\n", "\r\nLogin incorrect\r\n"}},
         1,
         "login refused"},
        {"at-commands.lua",
         {"--eol", "cr"},
         {{"AT\r", "\r\nOK\r\n"},
          {"ATI\r", "\r\nKelvaro Modem 1.0\r\n\r\nOK\r\n"},
          {"AT+CSQ\r", "\r\n+CSQ: 21,99\r\n\r\nOK\r\n"},
          {"AT+CPIN?\r", "\r\n+CPIN: READY\r\n\r\nOK\r\n"}},
         0,
         "(21, 99)"},
        {"at-commands.lua",
         {"--eol", "cr"},
         {{"AT\r", "\r\nOK\r\n"},
          {"ATI\r", "\r\nKelvaro Modem 1.0\r\n\r\nOK\r\n"},
          {"AT+CSQ\r", "\r\n+CSQ: 21,99\r\n\r\nOK\r\n"},
          {"AT+CPIN?\r", "\r\n+CME ERROR: 10\r\nERROR\r\n"}},
         1,
         "AT+CPIN?   FAILED"},
        {"reset-and-wait.lua",
         {"--", "ready", "20000", "reboot"},
         {{"reboot\r\n", "reboot\r\nU-Boot 2024.01\r\nStarting kernel ...\r\n"},
          {"", "board ready\r\n"}},
         0,
         "the board is up"},
        {"reset-and-wait.lua",
         {"--", "ready", "300", "reboot"},
         {{"reboot\r\n", "U-Boot 2024.01\r\n"}},
         1,
         "no banner"},
    };
    for (const Case& c : cases) {
        KvPty pty;
        TRunCli cli;
        // The port comes before the case's arguments, because these may begin with "--", and what
        // follows that belongs to the script.
        ASSERT_TRUE(cli.Start(QStringList{kExamples + QLatin1Char('/') + QLatin1String(c.example),
                                          QStringLiteral("--port"), pty.slavePath()} +
                              c.args));
        PlayDevice(pty, cli.Child, c.device);
        EXPECT_EQ(cli.Status(), c.status) << c.example << ": " << cli.Err().toStdString();
        EXPECT_TRUE(cli.Err().contains(c.said)) << c.example << ": " << cli.Err().toStdString();
    }
}
