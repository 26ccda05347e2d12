// Lua scripts against pseudo-terminal devices: the API, two ports, Stop,
// errors with their lines, and the calls a script must not make.
#include "automation/KvComScriptPort.h"
#include "automation/KvLuaEngine.h"
#include "platform/TComPort.h"
#include "protocol/KvComProtocal.h"
#include "support/KvPty.h"
#include "support/KvWait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <mutex>

namespace {
// A serial component on a pty, seen by scripts under the pty's path.
struct TDevice {
    // Members are destroyed in reverse order: Script, which holds a pointer to Port, goes first,
    // and the pseudo-terminal outlasts the port opened on it.
    KvPty Pty;
    TComPort Port;
    std::unique_ptr<TKvComScriptPort> Script;
    // Opens the port on the slave side and gives the script port the same path as its name, which
    // is how a script finds it with port(arg[1]). A failed open is not reported here; the tests
    // notice it by a check of Connected() or by missing data.
    TDevice() {
        Port.SetPort(Pty.slavePath());
        Port.Open();
        Script = std::make_unique<TKvComScriptPort>(&Port, Pty.slavePath());
        Port.OnRxChar = [this](TComPort*, int) {
            char b[4096];
            int n;
            // Reads until nothing is left, so input longer than the 4096-byte buffer is passed on
            // in several pieces by one event.
            while ((n = Port.Read(b, sizeof b)) > 0)
                Script->Received(b, n);
        };
    }
    // What the port sent, once `n` bytes came; the events run meanwhile, the
    // script's calls to the port among them.
    QByteArray Got;
    // Returns up to `n` bytes. After a timeout it returns the shorter text that did come, so the
    // caller's comparison fails and shows it.
    QByteArray Sent(int n) {
        const bool came = QTest::qWaitFor(
            [&] {
                // Asks just for the bytes still missing, which leaves later output in the
                // pseudo-terminal for the next call. The wait of 1 ms is short so that qWaitFor
                // soon gets back to the events; a long one here would hold up the very calls that
                // produce the output.
                Got += Pty.read(int(n - Got.size()), 1);
                return Got.size() >= n;
            },
            KvWaitMs);
        Q_UNUSED(came);
        const QByteArray r = Got.left(n);
        Got.remove(0, r.size());
        return r;
    }
};

// One script run: its file, its engine and its log lines. Tests declare it after the devices or
// ports it uses, so it is destroyed before them. OnLog uses Lock and Logs, which stand before
// Engine and so outlive it.
struct TRun {
    QTemporaryDir Dir;
    std::mutex Lock;
    QStringList Logs;
    TKvLuaEngine Engine; // last: stopped before the ports go
    QString File;
    // Writes the script to a file and starts it; false means that the file could not be written or
    // the engine refused to start. A syntax error does not count as such a refusal: it is reported
    // through End(), as ErrorsNameFileAndLine shows.
    bool Start(const QByteArray& script, std::vector<TKvScriptPort*> ports,
               const QStringList& args = {}) {
        File = Dir.filePath(QStringLiteral("test.lua"));
        QFile f(File);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(script);
        // Closing flushes the text, so the engine finds the whole script when it opens the file by
        // name.
        f.close();
        Engine.SetPorts(std::move(ports));
        // Set before Start, since a script may log at once. Lock guards Logs against a reader in
        // WaitLog; tests that look at Logs directly do so after WaitEnd.
        Engine.OnLog = [this](const QString& s) {
            std::lock_guard<std::mutex> l(Lock);
            Logs << s;
        };
        return Engine.Start(File, args);
    }
    // Matches a whole log entry, not part of one: waiting for "ready" is not satisfied by "ready
    // now".
    bool WaitLog(const QString& s) {
        return QTest::qWaitFor(
            [&] {
                std::lock_guard<std::mutex> l(Lock);
                return Logs.contains(s);
            },
            KvWaitMs);
    }
    // Runs the event loop (the ports' calls) until the script ended.
    bool WaitEnd() {
        // Waits in two steps: the first keeps the events running, which a script blocked in a call
        // to a port needs in order to finish, and the second lets the engine complete its end. If
        // the first times out, the second is skipped and the result is false.
        return QTest::qWaitFor([&] { return !Engine.Running(); }, KvWaitMs) &&
               Engine.Wait(KvWaitMs);
    }
};

// A port that notes what it is asked, and on which thread.
class TNotedPort : public QObject, public TKvScriptPort {
public:
    QStringList Calls;
    bool OffThread = false;
    QString FName = QStringLiteral("noted");
    QString Name() const override { return FName; }
    QObject* Context() override { return this; }
    QString Note(const QString& s) {
        // Compares the calling thread with the one this object belongs to. The flag is sticky: one
        // call on the wrong thread is remembered however many right ones follow.
        OffThread |= QThread::currentThread() != thread();
        Calls << s;
        // The null string tells the engine that the call succeeded, so the script goes on without
        // an error.
        return QString();
    }
    QString Send(const QByteArray& b) override { return Note("send " + QString::fromLatin1(b)); }
    QString SetDtr(bool on) override { return Note(QStringLiteral("dtr %1").arg(on)); }
    QString SetRts(bool on) override { return Note(QStringLiteral("rts %1").arg(on)); }
    QString SetBreak(bool on) override { return Note(QStringLiteral("brk %1").arg(on)); }
    std::optional<TKvModemState> Modem(QString*) override {
        Note(QStringLiteral("modem"));
        // Alternating values, so that a mix-up of neighbouring lines shows: a script reads cts
        // true, dsr false, dcd true and ri false.
        return TKvModemState{true, false, true, false};
    }
    QString SetLine(const TKvScriptLine& l) override {
        // A setting the script left out is noted as -1. With set{baud=57600} alone the note would
        // be "set 57600 -1 -1 -1 -1".
        return Note(QStringLiteral("set %1 %2 %3 %4 %5")
                        .arg(l.Baud.value_or(-1))
                        .arg(l.DataBits.value_or(-1))
                        .arg(l.Parity.value_or(-1))
                        .arg(l.StopBits.value_or(-1))
                        .arg(l.Flow.value_or(-1)));
    }
};
} // namespace

TEST(LuaEngine, SendCallsReachTheDevice) {
    TDevice dev;
    ASSERT_TRUE(dev.Port.Connected());
    TRun run;
    ASSERT_TRUE(run.Start("send('a\\r')\n"
                          "send_hex('41 42')\n"
                          "send_line('L')\n"
                          "send_packet(101, 'xy')\n"
                          "port(arg[1]):send('P')\n"
                          "set{baud=57600}\n",
                          {dev.Script.get()}, {dev.Pty.slavePath()}));
    ASSERT_TRUE(run.WaitEnd());
    EXPECT_EQ(run.Engine.End().Error.toStdString(), "");
    // The expected packet comes from MakePacks itself, so this checks that send_packet sends what
    // MakePacks builds, not the packet format.
    QByteArray packet;
    for (const TKvComPack& p : TKvComProtocal::MakePacks(
             101, reinterpret_cast<const std::uint8_t*>("xy"), 2, false, false))
        packet.append(reinterpret_cast<const char*>(p.Bytes()), int(p.Length));
    // In the order of the calls: "a" and a carriage return, 41 42 as "AB", "L" with the line end
    // that send_line adds, the packet, and "P" sent through the port looked up by name.
    const QByteArray want = "a\rABL\r\n" + packet + "P";
    EXPECT_EQ(dev.Sent(int(want.size())), want);
    EXPECT_EQ(dev.Pty.slaveSpeed(), 57600u);
}

TEST(LuaEngine, ExpectFindsTextAndExpressionsAcrossReadsAndTimesOut) {
    TDevice dev;
    TRun run;
    // The results are put together with bars so that one comparison covers them all. Backslashes
    // pass through two languages: four in this source are two in the script and one in the
    // expression, giving v(\d+)\.(\d+).
    ASSERT_TRUE(run.Start("log('ready')\n"
                          "local i, m = expect({'nope', {re='login: *'}, 'zzz'}, 20000)\n"
                          "send(i .. '|' .. m .. '|')\n"
                          "local j, m2, a, b = expect({re='v(\\\\d+)\\\\.(\\\\d+)'}, 20000)\n"
                          "send(j .. m2 .. a .. b .. '|')\n"
                          "send(tostring(expect('never', 50)))\n",
                          {dev.Script.get()}));
    ASSERT_TRUE(run.WaitLog(QStringLiteral("ready")));
    dev.Pty.write("Welcome\r\nlog");
    QTest::qWait(50); // a separate read for the rest, most likely
    dev.Pty.write("in: ");
    // The match is the second entry of the list, counted from 1, and its text spans both writes:
    // "log" and then "in: ".
    const QByteArray first = "2|login: |";
    EXPECT_EQ(dev.Sent(int(first.size())), first);
    // "v1" alone cannot match, because the expression also wants a dot and digits. It becomes
    // "v12.7" with the next write.
    dev.Pty.write("fw v1");
    QTest::qWait(50);
    dev.Pty.write("2.7\n");
    ASSERT_TRUE(run.WaitEnd());
    EXPECT_EQ(run.Engine.End().Error.toStdString(), "");
    // Index 1, the match "v12.7", the captures "12" and "7" and a bar, all run together. Then
    // comes nil from the expect that timed out after 50 ms.
    const QByteArray rest = "1v12.7127|nil";
    EXPECT_EQ(dev.Sent(int(rest.size())), rest);
}

TEST(LuaEngine, ReadLineReadAndTheirTimeouts) {
    TDevice dev;
    TRun run;
    ASSERT_TRUE(run.Start("log('ready')\n"
                          "local a = read_line(20000)\n"
                          "local b = read_line(20000)\n"
                          "local c = read(3, 20000)\n"
                          "local d = read(10, 300)\n"
                          "local e = read_line(50)\n"
                          "local f = read(1, 50)\n"
                          "sleep(10)\n"
                          "send(a..'|'..b..'|'..c..'|'..d..'|'..tostring(e)..'|'..tostring(f))\n",
                          {dev.Script.get()}));
    ASSERT_TRUE(run.WaitLog(QStringLiteral("ready")));
    // The two lines lose their endings, whether CR LF or LF. Of "12345", read(3) takes "123";
    // read(10) waits its 300 ms in vain for more and returns the "45" it has. With nothing left,
    // the last two calls time out with nil.
    dev.Pty.write("abc\r\ndef\n12345");
    ASSERT_TRUE(run.WaitEnd());
    EXPECT_EQ(run.Engine.End().Error.toStdString(), "");
    const QByteArray want = "abc|def|123|45|nil|nil";
    EXPECT_EQ(dev.Sent(int(want.size())), want);
}

TEST(LuaEngine, ReadLineWaitingWhileTheBufferMoves) {
    TDevice dev;
    TRun run;
    ASSERT_TRUE(run.Start("local a = read_line(20000)\n"
                          "log('one')\n"
                          "local b = read_line(20000)\n"
                          "send(a .. '|' .. b)\n",
                          {dev.Script.get()}));
    // The unfinished "xx" stays unread when the first line is taken, so the second read_line
    // starts with part of its line already in the buffer.
    dev.Pty.write("first\nxx");
    ASSERT_TRUE(run.WaitLog(QStringLiteral("one")));
    // The script waits for the rest of the line; what comes now moves the
    // bytes it has read out of the buffer.
    QTest::qWait(100);
    dev.Pty.write("yy\n");
    const QByteArray want = "first|xxyy";
    // Sent comes before WaitEnd here, which works because it runs the events too and so serves the
    // script's call to send.
    EXPECT_EQ(dev.Sent(int(want.size())), want);
    ASSERT_TRUE(run.WaitEnd());
    EXPECT_EQ(run.Engine.End().Error.toStdString(), "");
}

TEST(LuaEngine, LineControlsRunOnThePortsThread) {
    TNotedPort port;
    TRun run;
    ASSERT_TRUE(
        run.Start("dtr(false)\n rts(true)\n brk(30)\n"
                  "set{baud=57600, parity='even', data_bits=7, stop_bits=2, flow='rtscts'}\n"
                  "local m = modem()\n"
                  "send(tostring(m.cts)..tostring(m.dsr)..tostring(m.dcd)..tostring(m.ri))\n",
                  {&port}));
    ASSERT_TRUE(run.WaitEnd());
    EXPECT_EQ(run.Engine.End().Error.toStdString(), "");
    // The note lists baud, data bits, parity, stop bits and flow, not the order written in the
    // script: 7 is the data bits, the first 2 is even parity, the second 2 the stop bits and 0 is
    // rtscts. The single brk(30) shows up as two calls, on and off.
    EXPECT_EQ(port.Calls, QStringList({"dtr 0", "rts 1", "brk 1", "brk 0", "set 57600 7 2 2 0",
                                       "modem", "send truefalsetruefalse"}));
    EXPECT_FALSE(port.OffThread);
}

TEST(LuaEngine, TwoPortsInOneScript) {
    TDevice a, b;
    TRun run;
    ASSERT_TRUE(run.Start("local a, b = port(arg[1]), port(arg[2])\n"
                          "log('ready')\n"
                          "local l = b:read_line(20000)\n"
                          "a:send('got ' .. l)\n"
                          "b:send('ok')\n",
                          {a.Script.get(), b.Script.get()},
                          {a.Pty.slavePath(), b.Pty.slavePath()}));
    // Both ports have been looked up by the time this entry appears, so the script is past its
    // lookups when the line is written.
    ASSERT_TRUE(run.WaitLog(QStringLiteral("ready")));
    b.Pty.write("hello\r\n");
    ASSERT_TRUE(run.WaitEnd());
    EXPECT_EQ(run.Engine.End().Error.toStdString(), "");
    // Nine bytes are "got hello": read_line has taken the CR LF off what came in on the other
    // port.
    EXPECT_EQ(a.Sent(9), QByteArray("got hello"));
    EXPECT_EQ(b.Sent(2), QByteArray("ok"));
}

TEST(LuaEngine, StopEndsBusyLoopsAndWaits) {
    TDevice dev;
    // Endless loops and endless waits. The pcall, xpcall and coroutine loops are the hard ones:
    // each catches an error raised inside it and starts over, so an error raised just once would
    // not end the script.
    const std::vector<QByteArray> scripts = {
        "log('ready') while true do end",
        "log('ready') while true do pcall(function() while true do end end) end",
        "log('ready') while true do xpcall(function() while true do end end, print) end",
        "log('ready') local co = coroutine.create(function() while true do end end)\n"
        "while true do coroutine.resume(co) end",
        "log('ready') expect('never', -1)",
        "log('ready') sleep(100000000)",
        "log('ready') read_line(-1)",
    };
    for (const QByteArray& s : scripts) {
        TRun run;
        ASSERT_TRUE(run.Start(s, {dev.Script.get()}));
        ASSERT_TRUE(run.WaitLog(QStringLiteral("ready"))) << s.toStdString();
        // A profile or `top -H` tells the script's thread by its name.
        bool named = false;
        // Linux lists each thread of the process as a directory here, and its comm file holds the
        // thread's name followed by a newline, hence the trimming. The script must still be
        // running at this point, or its thread would be gone from the list.
        for (const QString& task :
             QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
            named = named ||
                    (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "kv-script");
        }
        EXPECT_TRUE(named) << s.toStdString();
        // The time is printed for information; the limit that can fail the test is the one given
        // to Wait.
        QElapsedTimer t;
        t.start();
        run.Engine.Stop();
        ASSERT_TRUE(run.Engine.Wait(KvWaitMs)) << s.toStdString();
        std::printf("stopped in %lld ms: %s\n", t.elapsed(), s.constData());
        EXPECT_TRUE(run.Engine.End().Stopped) << s.toStdString();
        EXPECT_EQ(run.Engine.End().Status, 1);
    }
}

TEST(LuaEngine, ExitStatus) {
    struct Case {
        QByteArray Script;
        int Status;
    };
    // exit(true) and exit(false) map to 0 and 1, and an uncaught error gives 1. In the pcall case
    // the first exit ends the script even though it runs inside pcall, so exit(6) is not reached
    // and the status is 5.
    const std::vector<Case> cases = {
        {"local x = 1", 0}, {"exit(7)", 7},     {"os.exit(3)", 3},
        {"exit(true)", 0},  {"exit(false)", 1}, {"pcall(exit, 5) exit(6)", 5},
        {"error('x')", 1},
    };
    for (const Case& c : cases) {
        TRun run;
        ASSERT_TRUE(run.Start(c.Script, {}));
        ASSERT_TRUE(run.WaitEnd());
        EXPECT_EQ(run.Engine.End().Status, c.Status) << c.Script.toStdString();
        // Ending by exit or by an error is told apart from ending by Stop, although a stopped
        // script also has status 1.
        EXPECT_FALSE(run.Engine.End().Stopped);
    }
}

TEST(LuaEngine, ErrorsNameFileAndLine) {
    TDevice dev;
    struct Case {
        QByteArray Script;
        QString Where; // after the file's name
        QString Says;
    };
    const std::vector<Case> cases = {
        {"local x = 1\nerror('boom')\n", QStringLiteral(":2: "), QStringLiteral("boom")},
        {"\n\nsend_hex('zz')\n", QStringLiteral(":3: "), QStringLiteral("not hexadecimal")},
        {"local t = nil\nlocal y = t.x\n", QStringLiteral(":2: "),
         QStringLiteral("attempt to index")},
        {"x = = 1\n", QStringLiteral(":1: "), QStringLiteral("unexpected symbol")},
        {"\nport('/dev/none')\n", QStringLiteral(":2: "), QStringLiteral("no port /dev/none")},
        {"\n\n\nexpect(42)\n", QStringLiteral(":4: "), QStringLiteral("expect wants")},
    };
    for (const Case& c : cases) {
        TRun run;
        ASSERT_TRUE(run.Start(c.Script, {dev.Script.get()}));
        ASSERT_TRUE(run.WaitEnd());
        const TKvScriptEnd end = run.Engine.End();
        EXPECT_EQ(end.Status, 1);
        EXPECT_TRUE(end.Error.startsWith(run.File + c.Where)) << end.Error.toStdString();
        EXPECT_TRUE(end.Error.contains(c.Says)) << end.Error.toStdString();
    }
}

TEST(LuaEngine, CallsThatRunProgramsOrNativeCodeAreRefused) {
    QTemporaryDir dir;
    const QString made = dir.filePath(QStringLiteral("made"));
    struct Case {
        QByteArray Script;
        QString Says;
    };
    // The assert around loadlib turns a failure that is merely returned into an error, so the case
    // ends the script either way. debug.sethook is absent altogether, which is why its message is
    // Lua's own about calling a nil value.
    const std::vector<Case> cases = {
        {"os.execute('touch " + made.toUtf8() + "')",
         QStringLiteral("os.execute is not available")},
        {"io.popen('touch " + made.toUtf8() + "')", QStringLiteral("io.popen is not available")},
        {"assert(package.loadlib('libc.so.6', '*'))",
         QStringLiteral("package.loadlib is not available")},
        {"package.cpath = '" + dir.path().toUtf8() + "/?.so'\nrequire('native')",
         QStringLiteral("module 'native' not found")},
        {"debug.sethook()", QStringLiteral("attempt to call a nil value")},
    };
    // A native module the C searcher would try to load.
    QFile so(dir.filePath(QStringLiteral("native.so")));
    // The file exists but is no library. If require tried to load it through cpath, the message
    // would be "error loading module"; "not found" shows that it was not tried.
    ASSERT_TRUE(so.open(QIODevice::WriteOnly));
    so.write("not a library");
    so.close();
    for (const Case& c : cases) {
        TRun run;
        ASSERT_TRUE(run.Start(c.Script, {}));
        ASSERT_TRUE(run.WaitEnd());
        const TKvScriptEnd end = run.Engine.End();
        EXPECT_EQ(end.Status, 1) << c.Script.toStdString();
        EXPECT_TRUE(end.Error.contains(c.Says)) << end.Error.toStdString();
        EXPECT_FALSE(end.Error.contains(QLatin1String("error loading module")))
            << end.Error.toStdString();
        // Looks for the effect as well as the message: a touch that ran would have left this file
        // behind.
        EXPECT_FALSE(QFile::exists(made));
    }
    // Lua modules still load.
    QFile mod(dir.filePath(QStringLiteral("helper.lua")));
    ASSERT_TRUE(mod.open(QIODevice::WriteOnly));
    mod.write("return {answer = 42}");
    mod.close();
    TRun run;
    // The module's value leaves the script as its exit status, so 42 proves that the file was
    // found, run and its table returned.
    ASSERT_TRUE(run.Start(
        "package.path = '" + dir.path().toUtf8() + "/?.lua'\nexit(require('helper').answer)", {}));
    ASSERT_TRUE(run.WaitEnd());
    EXPECT_EQ(run.Engine.End().Status, 42) << run.Engine.End().Error.toStdString();
}

TEST(LuaEngine, PrintGoesToTheLogWhenAsked) {
    for (const bool toLog : {false, true}) {
        TRun run;
        run.Engine.PrintToLog = toLog;
        ASSERT_TRUE(run.Start("print('printed', 1)\nlog('end')\n", {}));
        ASSERT_TRUE(run.WaitEnd());
        // print joins its arguments with a tab, so the entry is "printed", a tab and "1". The
        // entry from log() must be there in both rounds, since PrintToLog does not govern it.
        EXPECT_EQ(run.Logs.contains(QStringLiteral("printed\t1")), toLog)
            << run.Logs.join('|').toStdString();
        EXPECT_TRUE(run.Logs.contains(QStringLiteral("end")));
    }
}

TEST(LuaEngine, MemoryIsBounded) {
    TRun run;
    // 32 << 20 is 33554432 bytes. Each kept string has more than 1000, so the limit is met within
    // about 33500 rounds, long before the loop's 1e9.
    run.Engine.MemoryLimit = 32 << 20;
    ASSERT_TRUE(run.Start("local t = {}\n"
                          "for i = 1, 1e9 do t[i] = ('x'):rep(1000) .. i end\n",
                          {}));
    ASSERT_TRUE(run.WaitEnd());
    EXPECT_EQ(run.Engine.End().Status, 1);
    EXPECT_TRUE(run.Engine.End().Error.contains(QLatin1String("not enough memory")))
        << run.Engine.End().Error.toStdString();
}

TEST(LuaEngine, ReadTellsOfBytesDroppedUnread) {
    TNotedPort a, b;
    // Both ports start with the name "noted", so the second needs its own for port('b') to find
    // it. The plain read and send calls use the first port in the list.
    b.FName = QStringLiteral("b");
    TRun run;
    // The script reads port a only once port b says so.
    ASSERT_TRUE(run.Start("port('b'):read_line(20000)\n"
                          "local d, dropped = read(4, 20000)\n"
                          "send(d .. ' ' .. tostring(dropped))\n"
                          "local e, none = read(4, 20000)\n"
                          "send(e .. ' ' .. tostring(none))\n",
                          {&a, &b}));
    const QByteArray flood(TKvScriptTap::kMaxBytes, 'x');
    a.Received("lost", 4);
    // Four bytes and then a full buffer make four too many, and the oldest go: "lost" is dropped.
    // The first read therefore gives "xxxx" and 4, and the second gives nil because that drop has
    // already been told.
    a.Received(flood.constData(), flood.size());
    // Must come last, since it releases the script to read port a. Sent earlier, it could let the
    // script read "lost" before the flood pushed it out.
    b.Received("go\n", 3);
    ASSERT_TRUE(run.WaitEnd());
    EXPECT_EQ(run.Engine.End().Error.toStdString(), "");
    EXPECT_EQ(a.Calls, QStringList({"send xxxx 4", "send xxxx nil"}));
    // filter also finds the word inside longer entries, so this counts one log entry about the
    // drop, not one per read.
    EXPECT_EQ(run.Logs.filter(QStringLiteral("dropped")).size(), 1)
        << run.Logs.join('\n').toStdString();
}

TEST(LuaEngine, UnreadBytesAreBoundedAndTheDropIsTold) {
    auto sync = std::make_shared<TKvScriptSync>();
    TKvScriptTap tap(sync);
    // Slightly over a quarter of the limit, so the fourth chunk already goes past it. Were the
    // limit 100, a chunk would be 26 bytes and six would be 156: 100 stay unread and 56 count as
    // dropped.
    const QByteArray chunk(TKvScriptTap::kMaxBytes / 4 + 1, 'x');
    for (int i = 0; i < 6; ++i)
        tap.Add(chunk.constData(), chunk.size());
    std::lock_guard<std::mutex> l(sync->Lock);
    EXPECT_EQ(tap.Unread(), TKvScriptTap::kMaxBytes);
    EXPECT_EQ(tap.Dropped, 6 * chunk.size() - TKvScriptTap::kMaxBytes);
    // The storage may be larger than the unread part, but no more than twice the limit.
    EXPECT_LE(tap.Data.size(), 2 * TKvScriptTap::kMaxBytes);
}
