// Reply rules and scripts: what 20 rules that never match cost the receive
// path, and how soon a rule and a script's expect answer a prompt through a
// pseudo-terminal (last prompt byte written to the master, first reply byte
// read from it).
//
// The receive path measured is the command line's: the text-line format of
// 64 KiB reads, with and without the matcher behind it. A plain copy of the
// same data is shown beside it as the floor.
#include "automation/KvComScriptPort.h"
#include "automation/KvLuaEngine.h"
#include "automation/KvReplyMatcher.h"
#include "cli/KvCliFormat.h"
#include "platform/TComPort.h"
#include "support/KvBenchPty.h"
#include "support/KvBenchRules.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <thread>
#include <vector>

namespace {
constexpr qsizetype kChunk = 64 * 1024;

QByteArray TextFlood(qint64 bytes) {
    static const char* words[] = {"sensor", "value", "temp",  "motor", "speed", "status", "ok",
                                  "retry",  "queue", "frame", "crc",   "addr",  "node",   "link"};
    QByteArray data;
    data.reserve(bytes + 128);
    quint32 x = 7;
    for (qint64 k = 0; data.size() < bytes; ++k) {
        // A time stamp: the colons that prompts end with are common in logs too.
        data += "[" + QByteArray::number(k / 3600000 % 24).rightJustified(2, '0') + ':' +
                QByteArray::number(k / 60000 % 60).rightJustified(2, '0') + ':' +
                QByteArray::number(k / 1000 % 60).rightJustified(2, '0') + '.' +
                QByteArray::number(k % 1000).rightJustified(3, '0') + "] ";
        for (int w = 0; w < 8; ++w) {
            x = x * 1103515245u + 12345u;
            data += words[(x >> 16) % 14];
            data += '=';
            data += QByteArray::number((x >> 8) % 10000);
            data += ' ';
        }
        data += "\r\n";
    }
    data.truncate(bytes);
    return data;
}

// Bytes a second of one pass of `pass` over `data` in 64 KiB pieces.
template <class F> double Throughput(const QByteArray& data, F pass) {
    QElapsedTimer t;
    t.start();
    for (qsizetype at = 0; at < data.size(); at += kChunk)
        pass(data.constData() + at, std::min(kChunk, data.size() - at));
    return double(data.size()) / (double(t.nsecsElapsed()) / 1e9);
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// Plays the device: writes the prompt, waits for the reply's first byte,
// reads the rest, `rounds` times; gives the latencies in ms.
std::vector<double> Prompts(int master, int rounds, const QByteArray& prompt,
                            const QByteArray& reply) {
    std::vector<double> out;
    // Let the far side settle after it opened the port.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < rounds; ++i) {
        const QByteArray noise = "boot line " + QByteArray::number(i) + "\r\n";
        WriteAll(master, noise.constData(), size_t(noise.size()));
        WriteAll(master, prompt.constData(), size_t(prompt.size()));
        const auto t0 = std::chrono::steady_clock::now();
        qsizetype got = 0;
        bool first = true;
        while (got < reply.size()) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0)
                return out; // no answer: the figures say so by their count
            char buf[256];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0)
                continue;
            if (first) {
                out.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                        .count());
                first = false;
            }
            got += n;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return out;
}

// A serial component on the pty's slave, its received bytes handed to `take`.
struct TPortRig {
    TPty Pty;
    TComPort Port;
    bool Open() {
        Port.SetPort(Pty.Path);
        Port.SetBaudRate(br115200);
        try {
            Port.Open();
        } catch (const EComPort& e) {
            std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(Pty.Path),
                         qPrintable(e.Message()));
            return false;
        }
        return true;
    }
};

std::vector<double> RuleLatency(int rounds) {
    TPortRig rig;
    if (!rig.Open())
        return {};
    TKvReplyMatcher matcher;
    TKvReplyRule rule;
    rule.Pattern = QStringLiteral("login: ");
    rule.Reply = QStringLiteral("root\\r");
    std::vector<TKvReplyRule> rules = NeverMatching(false);
    rules.push_back(rule);
    matcher.SetRules(rules);
    // Rounds come faster than the cut-off allows; it is not what is measured here.
    std::int64_t fake = 0;
    matcher.Now = [&] { return fake += 1000; };
    // As the window wires it: receive event, matcher, write.
    rig.Port.OnRxChar = [&](TComPort* port, int) {
        char buf[kChunk];
        int n;
        std::vector<TKvReplyDue> due;
        while ((n = port->Read(buf, sizeof buf)) > 0)
            matcher.Feed(buf, n, due);
        for (const auto& d : due)
            port->Write(d.Bytes.constData(), int(d.Bytes.size()));
    };
    std::vector<double> lat;
    std::thread device([&] {
        lat = Prompts(rig.Pty.Master, rounds, "board login: ", "root\r");
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    device.join();
    rig.Port.Close();
    return lat;
}

std::vector<double> ExpectLatency(int rounds) {
    TPortRig rig;
    if (!rig.Open())
        return {};
    TKvComScriptPort script(&rig.Port, rig.Pty.Path);
    rig.Port.OnRxChar = [&](TComPort* port, int) {
        char buf[kChunk];
        int n;
        while ((n = port->Read(buf, sizeof buf)) > 0)
            script.Received(buf, n);
    };
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("answer.lua"));
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    f.write("for i = 1, tonumber(arg[1]) do\n"
            "  if not expect('login: ', 10000) then exit(1) end\n"
            "  send('root\\r')\n"
            "end\n");
    f.close();
    TKvLuaEngine engine;
    engine.SetPorts({&script});
    engine.Start(file, {QString::number(rounds)});
    std::vector<double> lat;
    std::thread device([&] {
        lat = Prompts(rig.Pty.Master, rounds, "board login: ", "root\r");
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    device.join();
    engine.Stop();
    engine.Wait(-1);
    rig.Port.Close();
    return lat;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 256;
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 500;

    const QByteArray data = TextFlood(mib << 20);
    QByteArray sink(kChunk, '\0');
    QByteArray out;
    const std::vector<TKvReadPiece> none;
    TKvCliFormat plain(0, TKvCliFormat::NoStamp), format20(0, TKvCliFormat::NoStamp),
        formatRe(0, TKvCliFormat::NoStamp);
    TKvReplyMatcher m20, mRe, alone;
    m20.SetRules(NeverMatching(false));
    mRe.SetRules(NeverMatching(true));
    alone.SetRules(NeverMatching(false));
    std::vector<TKvReplyDue> due;
    // The passes take turns, the best of each kept: the machine's load
    // changes during a run, and must not favour one of them.
    double copy = 0, format = 0, with[2] = {0, 0}, matcher = 0;
    for (int run = 0; run < 7; ++run) {
        copy = std::max(copy, Throughput(data, [&](const char* p, qsizetype n) {
                            std::memcpy(sink.data(), p, size_t(n));
                        }));
        format = std::max(format, Throughput(data, [&](const char* p, qsizetype n) {
                              out.clear();
                              plain.Add(p, n, none, out);
                          }));
        with[0] = std::max(with[0], Throughput(data, [&](const char* p, qsizetype n) {
                               out.clear();
                               format20.Add(p, n, none, out);
                               m20.Feed(p, n, due);
                           }));
        with[1] = std::max(with[1], Throughput(data, [&](const char* p, qsizetype n) {
                               out.clear();
                               formatRe.Add(p, n, none, out);
                               mRe.Feed(p, n, due);
                           }));
        matcher = std::max(
            matcher, Throughput(data, [&](const char* p, qsizetype n) { alone.Feed(p, n, due); }));
    }
    if (!due.empty())
        std::printf("a rule matched: the flood is wrong\n");
    std::printf("receive path (text lines of 64 KiB reads): %.0f MB/s; with 20 rules %.0f MB/s; "
                "with 19 rules and 1 regular expression %.0f MB/s\n",
                format / 1e6, with[0] / 1e6, with[1] / 1e6);
    std::printf("matcher alone with 20 rules %.0f MB/s; a plain copy %.0f MB/s (ratio to the copy "
                "%.2f)\n",
                matcher / 1e6, copy / 1e6, 1 / (1 / copy + 1 / matcher) / copy);

    const auto rule = RuleLatency(rounds);
    const auto script = ExpectLatency(rounds);
    std::printf("latency rounds: rule %zu of %d, expect %zu of %d\n", rule.size(), rounds,
                script.size(), rounds);
    std::printf("automate rules_ratio=%.2f rule_p50_ms=%.3f rule_p99_ms=%.3f expect_p50_ms=%.3f "
                "expect_p99_ms=%.3f\n",
                with[0] / format, Percentile(rule, 0.5), Percentile(rule, 0.99),
                Percentile(script, 0.5), Percentile(script, 0.99));
    return 0;
}
