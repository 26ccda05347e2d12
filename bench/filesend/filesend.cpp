// Sends a 5 MiB file over a pseudo-terminal through the window's file send and
// prints the total time and the longest the user-interface thread went without
// serving a 10 ms timer. A thread plays the device and drains the line.
#include "port/KvComPortObj.h"
#include "shell/KvSplitViewForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSerialPortInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr qint64 kFileSize = 5 * 1024 * 1024;

// Plays the device at the master's end and keeps what it reads. The thread alone touches Data
// until Finish has joined it, so no lock is needed. Finish must be called once on each Reader:
// destroying a thread that was not joined ends the program. The slave has to stay open until then,
// or poll would keep reporting a hang-up and Stop would not be looked at.
struct Reader {
    int Fd;
    std::atomic<bool> Stop{false};
    QByteArray Data;
    std::thread Thread;
    explicit Reader(int fd) : Fd(fd) {
        Data.reserve(kFileSize);
        Thread = std::thread([this] {
            char buf[1 << 16];
            for (;;) {
                pollfd p{Fd, POLLIN, 0};
                // Stop is looked at when 20 ms pass without data, so bytes still queued in the
                // line are read before the thread ends.
                const int r = ::poll(&p, 1, 20);
                if (r <= 0) {
                    if (Stop)
                        return;
                    continue;
                }
                const ssize_t n = ::read(Fd, buf, sizeof buf);
                if (n > 0)
                    Data.append(buf, n);
            }
        });
    }
    QByteArray Finish() {
        Stop = true;
        Thread.join();
        return Data;
    }
};

// Largest gap between the ticks of a 10 ms timer while it runs.
struct StallMeter {
    QTimer Timer;
    QElapsedTimer Clock;
    qint64 Last = 0, Worst = 0, WorstAt = 0, Ticks = 0, Over20 = 0;
    double WorstEndMono = 0; // for matching a profile's time stamps
    StallMeter() {
        Timer.setTimerType(Qt::PreciseTimer);
        Timer.setInterval(10);
        // Runs when the event loop is served, so the time between two ticks shows how long it was
        // not. Ticks at 10, 20 and 65 ms make a Worst of 45 ms with WorstAt at 65 ms, and one gap
        // over 20.
        QObject::connect(&Timer, &QTimer::timeout, [this] {
            const qint64 now = Clock.nsecsElapsed();
            if (now - Last > 20000000)
                ++Over20;
            if (now - Last > Worst) {
                Worst = now - Last;
                WorstAt = now;
                timespec ts{};
                clock_gettime(CLOCK_MONOTONIC, &ts);
                WorstEndMono = ts.tv_sec + ts.tv_nsec / 1e9;
            }
            Last = now;
            ++Ticks;
        });
    }
    void Start() {
        Clock.start();
        Last = 0;
        Timer.start();
    }
    void Stop() {
        // Counts the stretch since the last tick as well; a send that never served the timer would
        // otherwise show no stall at all.
        Worst = std::max(Worst, Clock.nsecsElapsed() - Last);
        Timer.stop();
    }
};

// Two upper-case digits and a blank for each byte, the last one included: 32 bytes give 96
// characters.
QString HexLine(const uint8_t* b, int n) {
    QString s;
    for (int i = 0; i < n; ++i)
        s += QString::asprintf("%.02X ", b[i]);
    return s;
}

} // namespace

int main(int argc, char** argv) {
    // Has to come before QApplication, which loads the platform plugin as it is built. A platform
    // chosen by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("KELVARO_DATA_DIR", dir.filePath(QStringLiteral("data")).toLocal8Bit());

    int master = -1, slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }
    // Without raw mode the line would change the binary data on its way, for instance by putting
    // CR before each LF, and the comparison at the end would fail.
    for (int fd : {master, slave}) {
        termios tio{};
        tcgetattr(fd, &tio);
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
    }
    const QString path = QString::fromLocal8Bit(name);
    qputenv("KELVARO_EXTRA_PORTS", path.toLocal8Bit());

    QByteArray data(kFileSize, '\0');
    // The same bytes in every run, spread so that lost or moved pieces show: 0x00, 0xBB, 0x77 and
    // so on. The product is worked out in 64 bits and stays far below their limit at this size.
    for (qint64 k = 0; k < kFileSize; ++k)
        data[k] = char((k * 2654435761u) >> 13);
    const QString file = dir.filePath(QStringLiteral("five.bin"));
    {
        // The block closes the file, and so writes out its buffer, before the window reads it.
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }

    int status = 0;
    {
        // The form has a block of its own so that it is gone before the pseudo-terminal's ends are
        // closed.
        TSplitViewForm form;
        form.FormCreate();
        form.CheckBox1->setChecked(false);
        form.CheckBox3->setChecked(false);
        form.CheckBox4->setChecked(false);
        form.CheckBox25->setChecked(false);
        form.show();
        const QString full = QStringLiteral("Virtual Serial Port (") + path + QLatin1Char(')');
        // findText looks for the whole text, so full must match the list's entry to the letter.
        form.ComboBoxEx1->setCurrentIndex(form.ComboBoxEx1->findText(full));
        form.ComboBoxEx1Change();
        form.Button2Click();
        TKvComPortObj* obj = form.GetDeciceByFullName(full);
        if (!obj || !obj->Connected()) {
            std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
            return 1;
        }
        // Answers in place of the file dialog, so no user is needed to pick the file.
        form.OpenDialog1Execute = [&] { return file; };
        form.Button23Click();
        app.processEvents();

        const qsizetype linesBefore = obj->LogMemo()->Count();
        // Started before the send: the pseudo-terminal holds little, and without a reader the
        // writes would soon have no room.
        Reader reader(master);
        StallMeter stall;
        stall.Start();
        QElapsedTimer total;
        total.start();
        form.Button24Click();
        // Read as soon as the click handler returns, so the figure counts on the handler coming
        // back after the send is done.
        const qint64 sendNs = total.nsecsElapsed();
        stall.Stop();
        // Finish comes after both clocks have stopped: it blocks this thread until the line has
        // been quiet for up to 20 ms, which would count as a stall.
        const QByteArray got = reader.Finish();
        // The 2 takes off the lines logged besides the data. The check below wants one line for
        // each 32 bytes, 5242880 / 32 = 163840, so the log has to grow by 163842.
        const qsizetype echo = obj->LogMemo()->Count() - linesBefore - 2;

        std::printf("file send: %lld bytes, %lld echo lines\n", static_cast<long long>(kFileSize),
                    static_cast<long long>(echo));
        std::printf("  total time        %8.3f s\n", sendNs / 1e9);
        std::printf("  largest UI stall  %8.3f ms (ending at %.3f s; %lld timer ticks, %lld gaps "
                    "over 20 ms)\n",
                    stall.Worst / 1e6, stall.WorstAt / 1e9, static_cast<long long>(stall.Ticks),
                    static_cast<long long>(stall.Over20));
        if (qEnvironmentVariableIsSet("FILESEND_MONO"))
            std::printf("  worst stall ends at monotonic %.6f s\n", stall.WorstEndMono);
        std::printf("  bytes received    %s\n", got == data ? "identical" : "DIFFERENT");
        if (got != data || echo != kFileSize / 32)
            status = 1;

        // Where the time goes: the echo alone, line by line and batched, and
        // the writes alone.
        const int pieces = int(kFileSize / 32);
        const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
        QElapsedTimer part;
        // Emptied before each part, so that no part pays for the lines of the one before.
        obj->ClearLog();
        part.start();
        qint64 slowest = 0, slowestAt = 0;
        for (int k = 0; k < pieces; ++k) {
            const QString line = HexLine(bytes + 32 * k, 32);
            // Taken after HexLine, so the slowest single Log leaves the conversion out. The totals
            // of both log runs include it and can be compared.
            const qint64 t0 = part.nsecsElapsed();
            obj->Log(line);
            if (part.nsecsElapsed() - t0 > slowest) {
                slowest = part.nsecsElapsed() - t0;
                slowestAt = k;
            }
        }
        const qint64 logOne = part.nsecsElapsed();
        obj->ClearLog();
        part.restart();
        obj->LogMemo()->BeginUpdate();
        for (int k = 0; k < pieces; ++k)
            obj->Log(HexLine(bytes + 32 * k, 32));
        // Inside the measured time, so work put off until the end of the update is counted.
        obj->LogMemo()->EndUpdate();
        const qint64 logBatch = part.nsecsElapsed();
        obj->ClearLog();
        // The first Reader's thread has ended, so the line needs a new one; its data is not used.
        Reader drain(master);
        part.restart();
        qint64 slowestWrite = 0;
        for (int k = 0; k < pieces; ++k) {
            const qint64 t0 = part.nsecsElapsed();
            obj->VeskComSendBuffer(bytes + 32 * k, 32);
            slowestWrite = std::max(slowestWrite, part.nsecsElapsed() - t0);
        }
        // Read before Finish, which would add the wait for the thread.
        const qint64 writes = part.nsecsElapsed();
        drain.Finish();
        // One call for each piece, to show what serving events that often costs by itself.
        part.restart();
        for (int k = 0; k < pieces; ++k)
            QCoreApplication::processEvents();
        const qint64 events = part.nsecsElapsed();
        // The device list is polled on the user-interface thread once a second.
        qint64 listWorst = 0;
        for (int k = 0; k < 5; ++k) {
            part.restart();
            const auto ports = QSerialPortInfo::availablePorts();
            listWorst = std::max(listWorst, part.nsecsElapsed());
        }
        std::printf("  one serial device list scan (worst of 5)  %.3f ms\n", listWorst / 1e6);
        std::printf("  parts, %d pieces each:\n", pieces);
        std::printf("    Log line by line      %8.3f s\n", logOne / 1e9);
        std::printf("    slowest single Log    %8.3f ms (line %lld)\n", slowest / 1e6,
                    static_cast<long long>(slowestAt));
        std::printf("    Log in one update     %8.3f s\n", logBatch / 1e9);
        std::printf("    writes alone          %8.3f s\n", writes / 1e9);
        std::printf("    slowest single write  %8.3f ms\n", slowestWrite / 1e6);
        std::printf("    processEvents alone   %8.3f s\n", events / 1e9);
        form.close();
    }
    ::close(master);
    ::close(slave);
    return status;
}
