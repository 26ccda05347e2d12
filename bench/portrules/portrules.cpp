// Reply rules on the window's port object: a text flood shown with 20 rules
// that never match, next to the same flood with none (the receive tap and
// the matcher run on the reader thread, beside the display), and how soon a
// rule answers a prompt (last prompt byte written to the pseudo-terminal,
// first reply byte read from it).
//
//   portrules [mib]
#include "automation/KvReplyRule.h"
#include "port/KvComPortObj.h"
#include "port/KvComUIHandleThread.h"
#include "port/KvPortAutomation.h"

#include "support/KvBenchPty.h"
#include "support/KvBenchRules.h"
#include "support/KvFloodData.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <poll.h>
#include <thread>
#include <vector>

namespace {

struct TPort {
    TPty Pty;
    QWidget Page;
    TKvLogView* View;
    std::unique_ptr<TKvComPortObj> Obj;
    TPort() {
        Page.resize(900, 600);
        View = new TKvLogView(&Page);
        View->resize(900, 600);
        Obj = std::make_unique<TKvComPortObj>(nullptr, QStringLiteral("Bench (") + Pty.Path +
                                                           QStringLiteral(")"));
        Obj->KvComPortObjInit2(QString(), QString(), 13, 3, 0, 0, 2, 0, rfAscii, View, false, true,
                               true, false, false);
        Obj->Open();
    }
};

// MB a second of the flood through the port, shown whole.
double Flood(QApplication& app, const QByteArray& data, bool rules) {
    TPort p;
    if (rules)
        p.Obj->Automation()->SaveRules(NeverMatching(true), nullptr);
    QElapsedTimer t;
    t.start();
    std::thread writer([&] { WriteAll(p.Pty.Master, data.constData(), size_t(data.size())); });
    TKvComPortObj& obj = *p.Obj;
    while (obj.ComReceiveCount() < data.size() || !obj.ComUIHandleThread()->FSleeping.load() ||
           obj.ComUIHandleThread()->HasPendingUIWork()) {
        app.processEvents(QEventLoop::WaitForMoreEvents);
        if (t.elapsed() > 600000)
            break;
    }
    writer.join();
    obj.FlushDisplay();
    return double(data.size()) / 1e6 / (double(t.nsecsElapsed()) / 1e9);
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// The device writes a prompt and waits for the reply's first byte, `rounds`
// times; fewer figures than rounds say that replies stopped coming.
std::vector<double> Latency(QApplication& app, int rounds) {
    TPort p;
    std::vector<TKvReplyRule> rules = NeverMatching(true);
    TKvReplyRule login;
    login.Pattern = QStringLiteral("login: ");
    login.Reply = QStringLiteral("root\\r");
    rules.push_back(login);
    p.Obj->Automation()->SaveRules(rules, nullptr);
    std::vector<double> out;
    std::atomic<bool> done{false};
    std::thread device([&] {
        const int m = p.Pty.Master;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (int i = 0; i < rounds; ++i) {
            // Under the 20 a second that would switch the rule off.
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            const QByteArray noise = "boot line " + QByteArray::number(i) + "\r\nlogin: ";
            WriteAll(m, noise.constData(), size_t(noise.size()));
            const auto t0 = std::chrono::steady_clock::now();
            int got = 0;
            bool first = true;
            while (got < 5) {
                pollfd fd{m, POLLIN, 0};
                if (::poll(&fd, 1, 5000) <= 0) {
                    done = true;
                    return;
                }
                char buf[64];
                const ssize_t n = ::read(m, buf, sizeof buf);
                if (n <= 0)
                    continue;
                if (first)
                    out.push_back(std::chrono::duration<double, std::milli>(
                                      std::chrono::steady_clock::now() - t0)
                                      .count());
                first = false;
                got += int(n);
            }
        }
        done = true;
    });
    while (!done)
        app.processEvents(QEventLoop::AllEvents, 5);
    device.join();
    return out;
}
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 16;
    const QByteArray data = MakeData(QStringLiteral("text"), qint64(mib) * 1024 * 1024);
    // Alternated, the best of five each, so that a busy moment of the machine
    // does not fall on one side alone.
    double none = 0, rules = 0;
    for (int k = 0; k < 5; ++k) {
        none = std::max(none, Flood(app, data, false));
        rules = std::max(rules, Flood(app, data, true));
    }
    const std::vector<double> lat = Latency(app, 150);
    std::printf("portrules mib=%d mbps_none=%.1f mbps_rules=%.1f rules_ratio=%.2f replies=%zu "
                "rule_p50_ms=%.3f rule_p99_ms=%.3f\n",
                mib, none, rules, rules / none, lat.size(), Percentile(lat, 0.5),
                Percentile(lat, 0.99));
    return 0;
}
