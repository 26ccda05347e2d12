// Line control of a port object on a pseudo-terminal: DTR and RTS wishes,
// the modem status lines through a scripted source, a break, the settings file.
#include "platform/KvModemLines.h"
#include "port/KvComPortObj.h"
#include "port/KvLineControl.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <mutex>

#include "support/KvPortFixture.h"

namespace {
// Status lines the test sets; the monitor reads them as a device's.
struct TScript {
    // Guards State and Reads, which the test and the reading source both use.
    std::mutex Mutex;
    // Starts with all lines off, which is a known state; an empty optional would mean that the
    // device has no lines to tell.
    std::optional<TKvModemState> State = TKvModemState{};
    int Reads = 0;
};

class TScriptSource : public TKvModemSource {
public:
    // Sources share the script with the fixture, so Reads goes on counting when the factory makes
    // a new source.
    explicit TScriptSource(std::shared_ptr<TScript> s) : FScript(std::move(s)) {}
    std::optional<TKvModemState> Read(QString* reason) override {
        std::lock_guard<std::mutex> g(FScript->Mutex);
        ++FScript->Reads;
        if (!FScript->State && reason)
            *reason = QStringLiteral("no lines here");
        return FScript->State;
    }

private:
    std::shared_ptr<TScript> FScript;
};

struct TLines : TPortFixture {
    std::shared_ptr<TScript> Script = std::make_shared<TScript>();
    QStringList Dtr, Rts; // what reached the device
    TLines() {
        // The base fixture has already opened the port. It is closed while the source and setters
        // are put in place, so that the Open below is the first one they see.
        Obj->Close();
        TKvLineControl* lc = Obj->LineControl();
        lc->PollMs = 5;
        lc->SourceFactory = [this] { return std::make_unique<TScriptSource>(Script); };
        lc->DtrSetter = [this](bool on) {
            Dtr << (on ? QStringLiteral("on") : QStringLiteral("off"));
            return true;
        };
        lc->RtsSetter = [this](bool on) {
            Rts << (on ? QStringLiteral("on") : QStringLiteral("off"));
            return true;
        };
        Obj->Open();
    }
    TKvLineControl* Lc() const { return Obj->LineControl(); }
    void Set(const TKvModemState& s) {
        std::lock_guard<std::mutex> g(Script->Mutex);
        Script->State = s;
    }
    // Readings come in by polling, so this runs the event loop until the state matches, for five
    // seconds at most.
    bool Shows(const TKvModemState& s) {
        return QTest::qWaitFor([&] { return Lc()->State() == s; }, 5000);
    }
};
} // namespace

TEST(LineControl, WishesReachTheDeviceOnOpenAndOnChange) {
    TLines t;
    EXPECT_EQ(t.Dtr, QStringList{QStringLiteral("on")});
    EXPECT_EQ(t.Rts, QStringList{QStringLiteral("on")});
    t.Lc()->SetDtr(false);
    t.Lc()->SetRts(false);
    EXPECT_FALSE(t.Obj->Dtr());
    EXPECT_FALSE(t.Obj->Rts());
    t.Obj->Close();
    t.Obj->Open();
    // The three entries are the first open, the SetDtr(false) and the second open, which applies
    // the kept wish again.
    EXPECT_EQ(t.Dtr, (QStringList{"on", "off", "off"}));
    EXPECT_EQ(t.Rts, (QStringList{"on", "off", "off"}));
}

TEST(LineControl, IndicatorsFollowTheLines) {
    TLines t;
    t.Lc()->LogChanges = true;
    // The first reading turns "unknown" into "all off". Waiting for it before the spy is attached
    // keeps that change out of the count.
    ASSERT_TRUE(t.Shows(TKvModemState{}));
    QSignalSpy changed(t.Lc(), &TKvLineControl::StateChanged);
    struct Step {
        bool cts, dsr, dcd, ri;
        const char* logged;
    };
    const Step steps[] = {{true, false, false, false, "CTS=1 DSR=0 DCD=0 RI=0"},
                          {true, true, true, false, "CTS=1 DSR=1 DCD=1 RI=0"},
                          {false, true, true, true, "CTS=0 DSR=1 DCD=1 RI=1"},
                          {false, false, false, false, "CTS=0 DSR=0 DCD=0 RI=0"}};
    int k = 0;
    for (const Step& s : steps) {
        const TKvModemState state{s.cts, s.dsr, s.dcd, s.ri};
        t.Set(state);
        ASSERT_TRUE(t.Shows(state)) << k;
        // Each step differs from the one before it in at least one line, so each has to bring
        // exactly one signal, even when several lines change together.
        EXPECT_EQ(changed.count(), ++k);
        EXPECT_TRUE(t.View()->Line(t.View()->Count() - 1).endsWith(QLatin1String(s.logged)))
            << t.View()->Text().toStdString();
    }
    // Readings that change nothing tell nothing.
    int reads;
    {
        std::lock_guard<std::mutex> g(t.Script->Mutex);
        reads = t.Script->Reads;
    }
    // At least six more readings of the same state must pass before the count is checked.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::lock_guard<std::mutex> g(t.Script->Mutex);
            return t.Script->Reads > reads + 5;
        },
        5000));
    // Delivers signals still queued from those readings, so that a needless one would be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), k);
    // Closed, the lines are unknown.
    t.Obj->Close();
    EXPECT_FALSE(t.Lc()->State().has_value());
}

TEST(LineControl, DeviceWithoutModemLines) {
    TPortFixture f;
    // A pseudo-terminal tells no status lines and takes no DTR or RTS.
    std::unique_ptr<TKvModemSource> source = f.Obj->ModemSource();
    ASSERT_TRUE(source);
    QString reason;
    EXPECT_FALSE(source->Read(&reason).has_value());
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_FALSE(f.Obj->LineControl()->State().has_value());
    const qsizetype lines = f.View()->Count();
    // Nothing was said at the open; one line at most however often the user asks.
    for (bool on : {false, true, false}) {
        f.Obj->LineControl()->SetDtr(on);
        f.Obj->LineControl()->SetRts(on);
    }
    // Six requests were made, so the device's refusal is told once and not for each of them.
    EXPECT_LE(f.View()->Count() - lines, 1);
    // The last wish is kept although the device did not take it, and the port stays open.
    EXPECT_FALSE(f.Obj->Dtr());
    EXPECT_TRUE(f.Obj->Connected());
}

TEST(LineControl, BreakIsSentAndEnds) {
    TPortFixture f;
    TKvLineControl* lc = f.Obj->LineControl();
    lc->BreakMs = 50;
    lc->SendBreak();
    const QString line = f.View()->Line(f.View()->Count() - 1);
    ASSERT_TRUE(line.startsWith(QLatin1String("Break sent (50 ms)"))) << line.toStdString();
    // SendBreak returns while the break is still on; its end comes later through the event loop.
    EXPECT_TRUE(lc->BreakActive());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !lc->BreakActive(); }, 3000));
    // Data goes through afterwards.
    ASSERT_TRUE(f.Chunk("after"));
    EXPECT_TRUE(f.View()->Text().contains(QLatin1String("after")));
    f.Obj->Close();
    // On a closed port the request ends in a line in the view and no break.
    lc->SendBreak();
    EXPECT_TRUE(
        f.View()->Text().endsWith(QLatin1String("Device was closed,please open a device.")));
}

TEST(LineControl, WishesAreKeptInTheSettingsFile) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("port.ini"));
    struct Case {
        bool dtr, rts;
    };
    // The last case stores both wishes as off, which is what the check for "DTR=0" and "RTS=0" in
    // the file relies on at the end.
    for (const Case c : {Case{false, true}, Case{true, false}, Case{false, false}}) {
        {
            // The first object is gone before the second one loads, so the wishes can only have
            // come through the file.
            TKvComPortObj a(nullptr, QStringLiteral("Serial Port (/dev/ttyS9)"));
            a.LineControl()->SetDtr(c.dtr);
            a.LineControl()->SetRts(c.rts);
            a.StoreSettings(file);
        }
        TKvComPortObj b(nullptr, QStringLiteral("Serial Port (/dev/ttyS9)"));
        b.LoadSettings(file);
        EXPECT_EQ(b.Dtr(), c.dtr);
        EXPECT_EQ(b.Rts(), c.rts);
    }
    // The component's own keys stay as they were.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    for (const char* key : {"Port=", "BaudRate=", "StopBits=", "DataBits=", "Parity=",
                            "FlowControl=None", "DTR=0", "RTS=0"})
        EXPECT_TRUE(text.contains(key)) << key;
}

// A break while a send runs would cut into the data on its way: refused with a line.
TEST(LineControl, BreakIsRefusedWhileASendRuns) {
    TPortFixture f;
    TKvLineControl* lc = f.Obj->LineControl();
    bool sending = true;
    // Asked again at each SendBreak, so changing `sending` is enough for the second request to go
    // through.
    lc->Busy = [&] { return sending; };
    lc->SendBreak();
    EXPECT_FALSE(lc->BreakActive());
    EXPECT_TRUE(f.View()->Text().contains(QLatin1String("Break not sent: a send is running")))
        << f.View()->Text().toStdString();
    sending = false;
    lc->SendBreak();
    EXPECT_TRUE(lc->BreakActive());
}

// A pulse turns the line over for its length and back; the wish stays.
TEST(LineControl, PulsesOfDtrAndRts) {
    struct Case {
        const char* name;
        bool dtr;
    };
    for (const Case c : {Case{"DTR", true}, Case{"RTS", false}}) {
        SCOPED_TRACE(c.name);
        TLines f;
        QStringList& seen = c.dtr ? f.Dtr : f.Rts;
        // Drops the "on" that the open wrote, leaving what the pulse itself does.
        seen.clear();
        if (c.dtr)
            f.Lc()->PulseDtr(40);
        else
            f.Lc()->PulseRts(40);
        EXPECT_TRUE(f.Lc()->PulseActive());
        EXPECT_EQ(seen, QStringList{QStringLiteral("off")});
        EXPECT_TRUE(
            f.View()->Text().contains(QLatin1String(c.name) + QStringLiteral(" pulse (40 ms)")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !f.Lc()->PulseActive(); }, 3000));
        // The line starts on, goes off as the pulse begins and returns to on when its 40 ms are
        // over.
        EXPECT_EQ(seen, (QStringList{QStringLiteral("off"), QStringLiteral("on")}));
        // The wish still reads on, so a pulse passes the setter a value without storing it.
        EXPECT_TRUE(c.dtr ? f.Lc()->Dtr() : f.Lc()->Rts());
    }
}
