/*
 * Runs a Lua script on a thread of its own and lets it talk to serial ports. Start gives each port
 * a tap that collects received bytes and starts the thread; Run builds the Lua state, runs the
 * file and publishes how it ended. What a script sends is queued to the port's own thread through
 * OnPort, and what it reads is taken from the tap under the lock in Sync. That lock, its condition
 * variable and the stop flag are shared by all waits, so Stop can end any of them. SetPorts has to
 * come before Start.
 */
#include "automation/KvLuaEngine.h"
#include "platform/KvThread.h"

#include "automation/KvByteRegex.h"
#include "automation/KvReplyRule.h"
#include "protocol/KvComProtocal.h"

#include <QFile>
#include <QMetaObject>
#include <QObject>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace {
using TClock = std::chrono::steady_clock;

// The error value that unwinds a script that was stopped or called exit.
char kStopMarker;
// Registry name of the port objects' metatable, by which PortOf tells a port from any other first
// argument.
const char kPortMeta[] = "kelvaro.port";
// Instructions between two looks at the stop flag.
constexpr int kHookCount = 1000;
// A regular expression's match may reach this far back into bytes already searched.
constexpr qsizetype kReBack = 4096;
// Milliseconds, for expect, read_line and read when the script gives no timeout.
constexpr int kDefaultExpectMs = 10000;

// A failure to raise as a Lua error once every C++ object is gone.
struct TRaise {
    std::string Message;
};
// Thrown by a wait that Stop cut short; Guard turns it into the stop marker, not into an error
// text.
struct TStopRaise {};

// Call it only beneath Guard, which catches the exception before it could pass through Lua's C
// frames.
[[noreturn]] void Fail(const QString& message) {
    throw TRaise{message.toStdString()};
}
} // namespace

struct TKvLuaEngine::TImpl {
    // Shared, because queued port calls keep a copy and may finish after the script has given up
    // waiting for them.
    std::shared_ptr<TKvScriptSync> Sync = std::make_shared<TKvScriptSync>();
    // Not owned. The index of a port here is also the index of its tap in Taps and the number
    // stored in a port object.
    std::vector<TKvScriptPort*> Ports;
    std::vector<std::shared_ptr<TKvScriptTap>> Taps;
    TKvLuaEngine* Owner = nullptr;
    // Keeps the error text while Lua raises it: a local string would be jumped over without being
    // destroyed.
    std::string Raise;
    // Tells exit() from Stop(), since both unwind the script with the same marker.
    bool Exiting = false;
    int ExitCode = 0;
    // Limits the log line about dropped bytes to one for each run.
    bool DropTold = false;

    // Runs f on the port's thread and waits for its answer, or for Stop.
    template <class R, class F> R OnPort(int port, F f) {
        // Lives on the heap for both sides: if Stop ends the wait first, the queued call still has
        // somewhere to put its answer.
        struct TCall {
            R Result{};
            bool Done = false;
        };
        auto call = std::make_shared<TCall>();
        auto sync = Sync;
        TKvScriptPort* p = Ports[size_t(port)];
        const bool posted = QMetaObject::invokeMethod(
            p->Context(),
            [call, sync, p, f] {
                // f runs before the lock is taken, so a slow send does not hold up Stop(), which
                // needs the same lock.
                R r = f(*p);
                {
                    std::lock_guard<std::mutex> l(sync->Lock);
                    call->Result = std::move(r);
                    call->Done = true;
                }
                sync->Wake.notify_all();
            },
            Qt::QueuedConnection);
        if (!posted)
            Fail(QStringLiteral("port %1 is gone").arg(p->Name()));
        std::unique_lock<std::mutex> l(sync->Lock);
        sync->Wake.wait(l, [&] { return call->Done || sync->Stop.load(); });
        // Looks at Done and not at Stop, so an answer that has already come is returned even when
        // a stop arrives with it.
        if (!call->Done)
            throw TStopRaise();
        return std::move(call->Result);
    }
    // Sends without waiting: for the end of a break when the script stops.
    void Post(int port, std::function<void(TKvScriptPort&)> f) {
        TKvScriptPort* p = Ports[size_t(port)];
        QMetaObject::invokeMethod(
            p->Context(), [p, f] { f(*p); }, Qt::QueuedConnection);
    }
    // Waits until `until` or Stop; throws on Stop.
    void SleepUntil(TClock::time_point until) {
        std::unique_lock<std::mutex> l(Sync->Lock);
        Sync->Wake.wait_until(l, until, [&] { return Sync->Stop.load(); });
        if (Sync->Stop.load())
            throw TStopRaise();
    }
    // Takes the count and clears it, so the same loss is not reported twice. The caller holds
    // Sync->Lock.
    void TellDropped(TKvScriptTap& tap, std::int64_t& dropped) {
        dropped = tap.Dropped;
        tap.Dropped = 0;
    }
    // Runs on the script's thread, so OnLog is called there too.
    void Log(const QString& text) {
        if (Owner->OnLog)
            Owner->OnLog(text);
    }
};

namespace {
// Run stores the pointer in the main state's extra space. Lua copies that space into each new
// coroutine, so this works inside coroutines as well.
TKvLuaEngine::TImpl* Impl(lua_State* L) {
    return *static_cast<TKvLuaEngine::TImpl**>(lua_getextraspace(L));
}

// The marker is recognised by its address. A light userdata needs no allocation, so a stop can be
// raised even when the script is at its memory limit.
int RaiseStop(lua_State* L) {
    lua_pushlightuserdata(L, &kStopMarker);
    return lua_error(L);
}

// Called between Lua instructions only, so functions that block in C++ have to look at Stop
// themselves. Relaxed order is enough, as no other data is read on the strength of the flag.
void Hook(lua_State* L, lua_Debug*) {
    if (Impl(L)->Sync->Stop.load(std::memory_order_relaxed))
        RaiseStop(L);
}

// Runs f, then raises what it threw as a Lua error, with no C++ object left
// on the stack that the error's jump would skip.
template <class F> int Guard(lua_State* L, F&& f) {
    TKvLuaEngine::TImpl* e = Impl(L);
    // kind is 0 for a normal return, 1 for an error whose text is in Raise, and 2 for a stop.
    int kind = 0, results = 0;
    try {
        results = f(*e);
    } catch (const TRaise& r) {
        e->Raise = r.Message;
        kind = 1;
    } catch (const TStopRaise&) {
        kind = 2;
    } catch (const std::exception& x) {
        e->Raise = x.what();
        kind = 1;
    }
    // Raised out here and not in the handlers, because lua_error jumps away and would skip the end
    // of the catch block.
    if (kind == 1)
        return luaL_error(L, "%s", e->Raise.c_str());
    if (kind == 2)
        return RaiseStop(L);
    return results;
}

// The port a call is for: a port object as the first argument (a:send(...)),
// else the default port. `arg` is set to the first argument after it.
int PortOf(lua_State* L, TKvLuaEngine::TImpl& e, int& arg) {
    // For a:send("x") the text is argument 2; for a plain send("x") it is argument 1 and the port
    // is number 0, the first one given.
    arg = 1;
    if (void* u = luaL_testudata(L, 1, kPortMeta)) {
        arg = 2;
        return *static_cast<int*>(u);
    }
    if (e.Ports.empty())
        Fail(QStringLiteral("no port to use: give one with --port"));
    return 0;
}

// Copies the value by length, so zero bytes survive and the result outlives the Lua string.
// Numbers are taken as their digits: send(65) sends the two characters "65", not one byte.
QByteArray Bytes(lua_State* L, int i, const char* what) {
    size_t n = 0;
    const char* s = lua_type(L, i) == LUA_TSTRING || lua_type(L, i) == LUA_TNUMBER
                        ? lua_tolstring(L, i, &n)
                        : nullptr;
    if (!s)
        Fail(QStringLiteral("%1 wants a string").arg(QLatin1String(what)));
    return QByteArray(s, qsizetype(n));
}

// A missing or nil argument gives def without a range check, so a caller can pass a def outside
// the range to notice that nothing was given. 3.0 is accepted as 3, but 3.5 is refused.
std::int64_t Integer(lua_State* L, int i, const char* what, std::int64_t def, std::int64_t low,
                     std::int64_t high) {
    if (lua_isnoneornil(L, i))
        return def;
    int ok = 0;
    const lua_Integer v = lua_tointegerx(L, i, &ok);
    if (!ok || v < low || v > high)
        Fail(QStringLiteral("%1 wants a whole number from %2 to %3")
                 .arg(QLatin1String(what))
                 .arg(low)
                 .arg(high));
    return v;
}

// A negative time means no limit. Callers cap ms at 2^40, about 35 years or 1.1e18 ns, which
// leaves the sum with the present time inside 64-bit nanoseconds.
TClock::time_point Deadline(std::int64_t ms) {
    return ms < 0 ? TClock::time_point::max() : TClock::now() + std::chrono::milliseconds(ms);
}

// Port calls answer with an empty text for success.
void Check(const QString& why) {
    if (!why.isEmpty())
        Fail(why);
}

// mode 0 sends the bytes as they are, 1 reads them as hexadecimal first, and 2 adds the port's
// line end.
int Send(lua_State* L, int mode) {
    return Guard(L, [&](TKvLuaEngine::TImpl& e) {
        int a = 0;
        const int port = PortOf(L, e, a);
        QByteArray bytes = Bytes(L, a, mode == 1 ? "send_hex" : "send");
        if (mode == 1) {
            QByteArray raw;
            if (!KvParseHexBytes(QString::fromLatin1(bytes), raw))
                Fail(QStringLiteral("not hexadecimal bytes: %1").arg(QString::fromUtf8(bytes)));
            bytes = raw;
        }
        // bytes is captured by value: after a stop this frame is gone while the queued call may
        // still have to run.
        Check(e.OnPort<QString>(port, [bytes, mode](TKvScriptPort& p) {
            return p.Send(mode == 2 ? bytes + p.LineEnd() : bytes);
        }));
        return 0;
    });
}
int LSend(lua_State* L) {
    return Send(L, 0);
}
int LSendHex(lua_State* L) {
    return Send(L, 1);
}
int LSendLine(lua_State* L) {
    return Send(L, 2);
}

int LSendPacket(lua_State* L) {
    return Guard(L, [&](TKvLuaEngine::TImpl& e) {
        int a = 0;
        const int port = PortOf(L, e, a);
        // -1 lies outside 0 to 255, so it can only mean that no type was given.
        const int type = int(Integer(L, a, "send_packet", -1, 0, 255));
        if (type < 0)
            Fail(QStringLiteral("send_packet wants a packet type"));
        const QByteArray data =
            lua_isnoneornil(L, a + 1) ? QByteArray() : Bytes(L, a + 1, "send_packet");
        const bool crc = lua_toboolean(L, a + 2);
        const auto packs = TKvComProtocal::MakePacks(
            std::uint16_t(type), reinterpret_cast<const std::uint8_t*>(data.constData()),
            int(data.size()), false, crc);
        if (packs.empty())
            Fail(QStringLiteral("packet type %1 is never sent (10, 11, 13, 50-53 or 101)")
                     .arg(type));
        // All packets go out in one Send, so no other call queued to the port can come between
        // them.
        QByteArray bytes;
        for (const TKvComPack& p : packs)
            bytes.append(reinterpret_cast<const char*>(p.Bytes()), int(p.Length));
        Check(e.OnPort<QString>(port, [bytes](TKvScriptPort& p) { return p.Send(bytes); }));
        return 0;
    });
}

// Re decides the kind: null means that Text is searched for as plain bytes. It is a shared_ptr
// because TKvByteRegex cannot be copied and patterns are copied into a vector.
struct TPattern {
    QByteArray Text;
    std::shared_ptr<TKvByteRegex> Re;
};

// A pattern: "plain text", or {re = "regular expression"}.
bool OnePattern(lua_State* L, int i, TPattern& p) {
    // Returns false for anything that is not a pattern, which lets LExpect go on and try the value
    // as a list. Empty text is refused too, as it would match at once.
    if (lua_type(L, i) == LUA_TSTRING) {
        p.Text = Bytes(L, i, "expect");
        return !p.Text.isEmpty();
    }
    if (lua_type(L, i) != LUA_TTABLE)
        return false;
    // This push moves the top of the stack, so i has to be an absolute index; LExpect passes
    // lua_gettop for list items.
    lua_getfield(L, i, "re");
    const bool isRe = lua_type(L, -1) == LUA_TSTRING;
    QByteArray re;
    if (isRe)
        re = Bytes(L, -1, "expect");
    lua_pop(L, 1);
    if (!isRe)
        return false;
    p.Re = std::make_shared<TKvByteRegex>();
    QString why;
    if (!p.Re->Compile(re, &why))
        Fail(QStringLiteral("expect: %1 in %2").arg(why, QString::fromUtf8(re)));
    return !re.isEmpty();
}

// Returns the number of the pattern that matched, the matched bytes and the captures, or nil on
// timeout. The lock is held while searching and released only in the wait.
int LExpect(lua_State* L) {
    return Guard(L, [&](TKvLuaEngine::TImpl& e) {
        int a = 0;
        const int port = PortOf(L, e, a);
        std::vector<TPattern> pats;
        TPattern one;
        if (OnePattern(L, a, one)) {
            pats.push_back(one);
        } else if (lua_type(L, a) == LUA_TTABLE) {
            const lua_Integer n = luaL_len(L, a);
            for (lua_Integer k = 1; k <= n; ++k) {
                lua_geti(L, a, k);
                TPattern p;
                const bool ok = OnePattern(L, lua_gettop(L), p);
                lua_pop(L, 1);
                if (!ok)
                    Fail(QStringLiteral("expect: pattern %1 is neither text nor {re=...}").arg(k));
                pats.push_back(p);
            }
        }
        // Reached with an empty list as well as with a value of the wrong type.
        if (pats.empty())
            Fail(QStringLiteral("expect wants text, {re=\"...\"} or a list of them"));
        const auto until = Deadline(
            Integer(L, a + 1, "expect's timeout", kDefaultExpectMs, -1, std::int64_t(1) << 40));
        TKvScriptTap& tap = *e.Taps[size_t(port)];
        std::unique_lock<std::mutex> l(e.Sync->Lock);
        // Kept as a position in the whole stream, with tap.Base as the position of Data[0], so it
        // stays right when the buffer is shifted during a wait.
        std::int64_t scanned = tap.Base + tap.Head; // searched up to here, for plain text
        int best = -1;
        qsizetype bestStart = 0, bestEnd = 0;
        std::vector<QByteArray> caps;
        std::vector<std::pair<qsizetype, qsizetype>> g;
        for (;;) {
            if (e.Sync->Stop.load())
                throw TStopRaise();
            // Read afresh on each pass: while the lock was released, the bytes may have grown or
            // moved.
            const qsizetype head = tap.Head;
            const char* data = tap.Data.constData();
            const qsizetype size = tap.Data.size();
            for (size_t k = 0; k < pats.size(); ++k) {
                const TPattern& p = pats[k];
                qsizetype from = std::max<qsizetype>(head, qsizetype(scanned - tap.Base));
                if (!p.Re) {
                    // Steps back by one less than the text's length to find a text split between
                    // two arrivals. With 50 bytes searched and a text of 3, the search restarts at
                    // index 48, but never before the unread bytes.
                    from = std::max(head, from - (p.Text.size() - 1));
                    const void* hit = from < size
                                          ? ::memmem(data + from, size_t(size - from),
                                                     p.Text.constData(), size_t(p.Text.size()))
                                          : nullptr;
                    if (!hit)
                        continue;
                    const qsizetype at = static_cast<const char*>(hit) - data;
                    // The earliest start wins. On a tie the strict comparison keeps the pattern
                    // listed first: {"OK", "O"} on "xOK" gives pattern 1, as both start at 1.
                    if (best < 0 || at < bestStart) {
                        best = int(k);
                        bestStart = at;
                        bestEnd = at + p.Text.size();
                        // A regular expression tried earlier in this pass may have left its
                        // captures here.
                        caps.clear();
                    }
                } else {
                    // An expression may reach back into bytes already searched.
                    from = std::max(head, from - kReBack);
                    // An empty match does not count, or an expression such as a* would succeed
                    // before anything had arrived.
                    if (!p.Re->Match(data, size, from, g) || g[0].second == g[0].first)
                        continue;
                    if (best < 0 || g[0].first < bestStart) {
                        best = int(k);
                        bestStart = g[0].first;
                        bestEnd = g[0].second;
                        caps.clear();
                        // Entry 0 is the whole match. A capture not taken becomes an empty string,
                        // so the later ones keep their places: (a)|(b) on "b" returns 1, "b", "",
                        // "b".
                        for (size_t c = 1; c < g.size(); ++c)
                            caps.push_back(g[c].first < 0 ? QByteArray()
                                                          : tap.Data.mid(g[c].first,
                                                                         g[c].second - g[c].first));
                    }
                }
            }
            if (best >= 0)
                break;
            scanned = tap.Base + size;
            // Tested only after a search, so a timeout of 0 still looks once at what is already
            // there. On timeout nothing is consumed.
            if (TClock::now() >= until) {
                lua_pushnil(L);
                return 1;
            }
            // All ports share one condition variable, so this can wake for another port's bytes;
            // the loop then just searches again.
            e.Sync->Wake.wait_until(l, until);
        }
        const QByteArray match = tap.Data.mid(bestStart, bestEnd - bestStart);
        // Counted from Head, so the bytes before the match are discarded with it. With Head 10 and
        // a match at 14 to 16, 6 bytes go.
        tap.Consume(bestEnd - tap.Head);
        l.unlock();
        lua_pushinteger(L, best + 1);
        lua_pushlstring(L, match.constData(), size_t(match.size()));
        for (const QByteArray& c : caps)
            lua_pushlstring(L, c.constData(), size_t(c.size()));
        return int(caps.size()) + 2;
    });
}

// read_line and read: wait for what they want, or the timeout.
int ReadSome(lua_State* L, bool line) {
    return Guard(L, [&](TKvLuaEngine::TImpl& e) {
        int a = 0;
        const int port = PortOf(L, e, a);
        std::int64_t want = 0;
        // The count is required: -1 remains only when the argument is missing, and the next check
        // refuses it.
        if (!line)
            want = Integer(L, a, "read", -1, 1, TKvScriptTap::kMaxBytes);
        if (!line && want < 0)
            Fail(QStringLiteral("read wants a number of bytes"));
        const auto until =
            Deadline(Integer(L, line ? a : a + 1, line ? "read_line's timeout" : "read's timeout",
                             kDefaultExpectMs, -1, std::int64_t(1) << 40));
        TKvScriptTap& tap = *e.Taps[size_t(port)];
        std::unique_lock<std::mutex> l(e.Sync->Lock);
        // Where the search for a line end goes on, as a stream position: the
        // buffer may move while the script waits.
        std::int64_t looked = tap.Base + tap.Head;
        QByteArray out;
        bool got = false;
        for (;;) {
            if (e.Sync->Stop.load())
                throw TStopRaise();
            if (line) {
                const qsizetype from = std::max(tap.Head, qsizetype(looked - tap.Base));
                const qsizetype nl = tap.Data.indexOf('\n', from);
                if (nl >= 0) {
                    // The line is returned without its end: for "OK\r\n" at Head 0, nl is 3, out
                    // becomes "OK" and 4 bytes are consumed. A lone "\n" is accepted as a line end
                    // too.
                    out = tap.Data.mid(tap.Head, nl - tap.Head);
                    if (out.endsWith('\r'))
                        out.chop(1);
                    tap.Consume(nl + 1 - tap.Head);
                    got = true;
                    break;
                }
                // Everything up to here holds no line end, so the next pass looks only at new
                // bytes.
                looked = tap.Base + tap.Data.size();
            } else if (tap.Unread() >= want) {
                out = tap.Data.mid(tap.Head, want);
                tap.Consume(want);
                got = true;
                break;
            }
            // Comes after the attempt to read, so a timeout of 0 returns what is already waiting.
            // An unfinished line stays in the tap for the next call.
            if (TClock::now() >= until) {
                // read gives what came; read_line gives no part of a line.
                if (!line && tap.Unread() > 0) {
                    out = tap.Data.mid(tap.Head);
                    tap.Consume(out.size());
                    got = true;
                }
                break;
            }
            e.Sync->Wake.wait_until(l, until);
        }
        std::int64_t dropped = 0;
        e.TellDropped(tap, dropped);
        l.unlock();
        if (dropped > 0 && !e.DropTold) {
            e.DropTold = true;
            e.Log(QStringLiteral("%1 received bytes were dropped: the script did not read them")
                      .arg(dropped));
        }
        if (!got) {
            lua_pushnil(L);
            return 1;
        }
        lua_pushlstring(L, out.constData(), size_t(out.size()));
        // The script gets the number of lost bytes as a second result, and only when there were
        // any.
        if (dropped > 0) {
            lua_pushinteger(L, dropped);
            return 2;
        }
        return 1;
    });
}
int LReadLine(lua_State* L) {
    return ReadSome(L, true);
}
int LRead(lua_State* L) {
    return ReadSome(L, false);
}

int LSleep(lua_State* L) {
    return Guard(L, [&](TKvLuaEngine::TImpl& e) {
        // Even sleep(0) goes through the check for Stop.
        e.SleepUntil(Deadline(Integer(L, 1, "sleep", 0, 0, std::int64_t(1) << 40)));
        return 0;
    });
}

int Line(lua_State* L, int which) {
    return Guard(L, [&](TKvLuaEngine::TImpl& e) {
        int a = 0;
        const int port = PortOf(L, e, a);
        // Only a missing argument means on: dtr() sets the line, while dtr(nil) and dtr(false)
        // clear it.
        const bool on = lua_isnone(L, a) ? true : lua_toboolean(L, a);
        Check(e.OnPort<QString>(port, [on, which](TKvScriptPort& p) {
            return which == 0 ? p.SetDtr(on) : p.SetRts(on);
        }));
        return 0;
    });
}
int LDtr(lua_State* L) {
    return Line(L, 0);
}
int LRts(lua_State* L) {
    return Line(L, 1);
}

// The break is timed on the script's thread, between two short calls to the port, so the port's
// thread is free to receive meanwhile.
int LBrk(lua_State* L) {
    return Guard(L, [&](TKvLuaEngine::TImpl& e) {
        int a = 0;
        const int port = PortOf(L, e, a);
        const auto ms = Integer(L, a, "brk", 250, 1, 60000);
        Check(e.OnPort<QString>(port, [](TKvScriptPort& p) { return p.SetBreak(true); }));
        // The handler uses Post because with Stop set OnPort would throw again and hide the
        // outcome.
        try {
            e.SleepUntil(Deadline(ms));
        } catch (const TStopRaise&) {
            // The line must not stay in the break state after the script.
            e.Post(port, [](TKvScriptPort& p) { p.SetBreak(false); });
            throw;
        }
        Check(e.OnPort<QString>(port, [](TKvScriptPort& p) { return p.SetBreak(false); }));
        return 0;
    });
}

int LModem(lua_State* L) {
    return Guard(L, [&](TKvLuaEngine::TImpl& e) {
        int a = 0;
        const int port = PortOf(L, e, a);
        // OnPort hands back a single default-constructible value, so the state and the reason
        // travel together.
        struct TAnswer {
            std::optional<TKvModemState> State;
            QString Why;
        };
        const TAnswer r = e.OnPort<TAnswer>(port, [](TKvScriptPort& p) {
            TAnswer t;
            t.State = p.Modem(&t.Why);
            return t;
        });
        if (!r.State)
            Fail(QStringLiteral("modem lines unknown: %1").arg(r.Why));
        lua_createtable(L, 0, 4);
        lua_pushboolean(L, r.State->Cts);
        lua_setfield(L, -2, "cts");
        lua_pushboolean(L, r.State->Dsr);
        lua_setfield(L, -2, "dsr");
        lua_pushboolean(L, r.State->Dcd);
        lua_setfield(L, -2, "dcd");
        lua_pushboolean(L, r.State->Ri);
        lua_setfield(L, -2, "ri");
        return 1;
    });
}

int LSet(lua_State* L) {
    return Guard(L, [&](TKvLuaEngine::TImpl& e) {
        int a = 0;
        const int port = PortOf(L, e, a);
        if (lua_type(L, a) != LUA_TTABLE)
            Fail(QStringLiteral("set wants a table: set{baud=115200, parity=\"none\"}"));
        // Fields the script leaves out stay unset here.
        TKvScriptLine line;
        // Pushes the field and returns its absolute index; each use is paired with a lua_pop
        // further down.
        auto field = [&](const char* name) {
            lua_getfield(L, a, name);
            return lua_gettop(L);
        };
        // Returns the position in the list, so the order of the choices is the code given to the
        // port. For parity: none 0, odd 1, even 2, mark 3, space 4.
        auto choice = [&](int i, const char* name, const QStringList& choices) {
            const QString v = QString::fromUtf8(Bytes(L, i, name)).toLower();
            const qsizetype k = choices.indexOf(v);
            if (k < 0)
                Fail(QStringLiteral("set: %1 wants %2")
                         .arg(QLatin1String(name), choices.join(QStringLiteral(", "))));
            return int(k);
        };
        int i = field("baud");
        if (!lua_isnil(L, i))
            line.Baud = int(Integer(L, i, "set: baud", 0, 1, 100000000));
        lua_pop(L, 1);
        i = field("data_bits");
        if (!lua_isnil(L, i))
            line.DataBits = int(Integer(L, i, "set: data_bits", 0, 5, 8));
        lua_pop(L, 1);
        i = field("parity");
        if (!lua_isnil(L, i))
            line.Parity =
                choice(i, "parity",
                       {QStringLiteral("none"), QStringLiteral("odd"), QStringLiteral("even"),
                        QStringLiteral("mark"), QStringLiteral("space")});
        lua_pop(L, 1);
        i = field("stop_bits");
        if (!lua_isnil(L, i)) {
            const double v = lua_tonumber(L, i);
            // Maps 1, 1.5 and 2 to the codes 0, 1 and 2. Something that is not a number reads as 0
            // and so becomes -1.
            line.StopBits = v == 1 ? 0 : v == 1.5 ? 1 : v == 2 ? 2 : -1;
            if (*line.StopBits < 0)
                Fail(QStringLiteral("set: stop_bits wants 1, 1.5 or 2"));
        }
        lua_pop(L, 1);
        i = field("flow");
        if (!lua_isnil(L, i)) {
            const int k = choice(
                i, "flow",
                {QStringLiteral("rtscts"), QStringLiteral("xonxoff"), QStringLiteral("none")});
            line.Flow = k; // the flow codes of TComPort: 0 hardware, 1 software, 2 none
        }
        lua_pop(L, 1);
        // Sent once every field has been checked, so a bad value in one field leaves the whole
        // line as it was.
        Check(e.OnPort<QString>(port, [line](TKvScriptPort& p) { return p.SetLine(line); }));
        return 0;
    });
}

// The text is built before Guard is entered, because luaL_tolstring may run a script's __tostring
// and raise; no C++ object is alive here for that jump to skip. Values are separated by tabs, as
// print does.
int LLog(lua_State* L) {
    const int n = lua_gettop(L);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    for (int i = 1; i <= n; ++i) {
        if (i > 1)
            luaL_addchar(&b, '\t');
        luaL_tolstring(L, i, nullptr);
        luaL_addvalue(&b);
    }
    luaL_pushresult(&b);
    return Guard(L, [&](TKvLuaEngine::TImpl& e) {
        size_t len = 0;
        const char* s = lua_tolstring(L, -1, &len);
        e.Log(QString::fromUtf8(s, qsizetype(len)));
        return 0;
    });
}

// Needs no Guard, as its locals are plain values. exit() and exit(true) give 0, exit(false) gives
// 1, and a number keeps its low 8 bits, so 258 becomes 2.
int LExit(lua_State* L) {
    TKvLuaEngine::TImpl* e = Impl(L);
    int code = 0;
    if (lua_isboolean(L, 1))
        code = lua_toboolean(L, 1) ? 0 : 1;
    else if (!lua_isnoneornil(L, 1))
        code = int(luaL_checkinteger(L, 1) & 0xff);
    e->ExitCode = code;
    e->Exiting = true;
    // Stays set, so that the hook and the waits raise the marker again if Lua code goes on
    // running.
    e->Sync->Stop = true;
    return RaiseStop(L);
}

int LPort(lua_State* L) {
    size_t n = 0;
    // May raise, so it stands before the first QString is made. The block below ends for the same
    // reason before luaL_error: name must be destroyed by then.
    const char* s = luaL_checklstring(L, 1, &n);
    TKvLuaEngine::TImpl* e = Impl(L);
    int found = -1;
    {
        const QString name = QString::fromUtf8(s, qsizetype(n));
        // With two ports of the same name, the first one is found.
        for (size_t k = 0; k < e->Ports.size() && found < 0; ++k)
            if (e->Ports[k]->Name() == name)
                found = int(k);
    }
    if (found < 0)
        return luaL_error(L, "no port %s among those given", s);
    // One object per port, kept in the registry.
    lua_getfield(L, LUA_REGISTRYINDEX, "kelvaro.ports");
    // Keeping the object makes port("x") == port("x") true. Lua counts from 1, so port 0 is kept
    // under 1.
    if (lua_geti(L, -1, found + 1) == LUA_TNIL) {
        lua_pop(L, 1);
        *static_cast<int*>(lua_newuserdatauv(L, sizeof(int), 0)) = found;
        luaL_setmetatable(L, kPortMeta);
        lua_pushvalue(L, -1);
        lua_seti(L, -3, found + 1);
    }
    return 1;
}

// The upvalue is the full name that Refuse stored, such as "os.execute".
int LRefused(lua_State* L) {
    return luaL_error(L, "%s is not available to scripts", lua_tostring(L, lua_upvalueindex(1)));
}

// Registered twice by Run, as methods of port objects and as globals for the default port. A
// function added here therefore has to find its port and first argument with PortOf.
const luaL_Reg kPortFunctions[] = {{"send", LSend},
                                   {"send_hex", LSendHex},
                                   {"send_line", LSendLine},
                                   {"send_packet", LSendPacket},
                                   {"expect", LExpect},
                                   {"read_line", LReadLine},
                                   {"read", LRead},
                                   {"dtr", LDtr},
                                   {"rts", LRts},
                                   {"brk", LBrk},
                                   {"modem", LModem},
                                   {"set", LSet},
                                   {nullptr, nullptr}};

// pcall, xpcall and coroutine.resume pass the stop on: a script cannot catch it.
const char kPrelude[] = R"lua(
local marker = ...
local pcall_, xpcall_, resume_, error_, rawequal_ = pcall, xpcall, coroutine.resume, error, rawequal
local function pass(ok, ...)
  if not ok and rawequal_((...), marker) then error_(marker, 0) end
  return ok, ...
end
pcall = function(f, ...) return pass(pcall_(f, ...)) end
xpcall = function(f, h, ...)
  return pass(xpcall_(f, function(e) if rawequal_(e, marker) then return e end return h(e) end, ...))
end
coroutine.resume = function(co, ...) return pass(resume_(co, ...)) end
)lua";

// Does nothing when the library table is absent, and leaves the stack as it found it.
void Refuse(lua_State* L, const char* table, const char* name) {
    lua_getglobal(L, table);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_pushfstring(L, "%s.%s", table, name);
    lua_pushcclosure(L, LRefused, 1);
    lua_setfield(L, -2, name);
    lua_pop(L, 1);
}

// Must run after luaL_openlibs, which would put the original functions back, and before any script
// code.
void Sandbox(lua_State* L) {
    Refuse(L, "os", "execute");
    Refuse(L, "io", "popen");
    Refuse(L, "package", "loadlib");
    // Lua modules load; native ones (the C searchers) do not.
    lua_getglobal(L, "package");
    lua_pushliteral(L, "");
    lua_setfield(L, -2, "cpath");
    lua_getfield(L, -1, "searchers");
    // Entry 4 goes before entry 3, so the list never has a gap; the preload and Lua file searchers
    // remain as 1 and 2.
    lua_pushnil(L);
    lua_seti(L, -2, 4);
    lua_pushnil(L);
    lua_seti(L, -2, 3);
    lua_pop(L, 2);
    // A hook of the script's own would take Stop's place.
    lua_getglobal(L, "debug");
    lua_pushnil(L);
    lua_setfield(L, -2, "sethook");
    // debug.debug waits for lines on standard input, where the hook could not interrupt it.
    lua_pushnil(L);
    lua_setfield(L, -2, "debug");
    lua_pop(L, 1);
    // Lua's own os.exit would end the whole process; this one ends only the script.
    lua_getglobal(L, "os");
    lua_pushcfunction(L, LExit);
    lua_setfield(L, -2, "exit");
    lua_pop(L, 1);
}

// A script's memory, bounded: a runaway table fails the script, not the program.
struct TAllocator {
    // Bytes held by the Lua state at present.
    size_t Used = 0;
    size_t Limit = 0;
};
void* Allocate(void* ud, void* ptr, size_t osize, size_t nsize) {
    auto* a = static_cast<TAllocator*>(ud);
    // For a new block Lua passes a type code in osize and not a size, so it must not be counted.
    const size_t old = ptr ? osize : 0;
    if (nsize == 0) {
        std::free(ptr);
        a->Used -= old;
        return nullptr;
    }
    // Refuses growth only, since Lua relies on shrinking to succeed. With Limit 1000 and Used 900,
    // growing a block from 100 to 250 would make 1050 and is refused; Lua then raises a memory
    // error.
    if (nsize > old && a->Used - old + nsize > a->Limit)
        return nullptr;
    void* p = std::realloc(ptr, nsize);
    // When realloc fails the old block is still valid, so the count stays as it was.
    if (p)
        a->Used = a->Used - old + nsize;
    return p;
}

// Scripts may raise any value: strings and numbers are shown as they are, objects through their
// __tostring, and the rest by type name.
QString ErrorText(lua_State* L, int i) {
    if (const char* s = lua_tostring(L, i))
        return QString::fromUtf8(s);
    if (luaL_callmeta(L, i, "__tostring") && lua_isstring(L, -1)) {
        const QString t = QString::fromUtf8(lua_tostring(L, -1));
        lua_pop(L, 1);
        return t;
    }
    return QStringLiteral("an error object of type %1").arg(QLatin1String(luaL_typename(L, i)));
}
} // namespace

TKvLuaEngine::TKvLuaEngine() : d(std::make_unique<TImpl>()) {
    d->Owner = this;
}

TKvLuaEngine::~TKvLuaEngine() {
    // Comes before the join, as a script waiting for bytes or for a port's answer might otherwise
    // not end.
    Stop();
    if (FThread.joinable())
        FThread.join();
    // The ports must still exist at this point.
    for (TKvScriptPort* p : d->Ports)
        p->Attach(nullptr);
}

void TKvLuaEngine::SetPorts(std::vector<TKvScriptPort*> ports) {
    // The script's thread reads Ports without a lock, so a change during a run is ignored.
    if (!Running())
        d->Ports = std::move(ports);
}

bool TKvLuaEngine::Start(const QString& file, const QStringList& args) {
    if (Running())
        return false;
    // A script that ended by itself leaves its thread joinable, and assigning a new one over it
    // would terminate the program.
    if (FThread.joinable())
        FThread.join();
    // Clears what the last run left behind; a Stop still set would end the new script at once.
    d->Sync->Stop = false;
    d->Exiting = false;
    d->ExitCode = 0;
    d->DropTold = false;
    d->Taps.clear();
    // Every byte from the start on, read or not yet.
    for (TKvScriptPort* p : d->Ports) {
        d->Taps.push_back(std::make_shared<TKvScriptTap>(d->Sync));
        p->Attach(d->Taps.back());
    }
    {
        std::lock_guard<std::mutex> l(FEndLock);
        // Reset before the thread starts, so a Wait right after Start does not return on the
        // previous run's end.
        FThreadDone = false;
        FEnd = TKvScriptEnd();
    }
    // Set before the thread exists, because the thread clears it; a very short script could
    // otherwise finish first and be marked as running for good.
    FRunning = true;
    FThread = std::thread([this, file, args] {
        KvNameThread("kv-script");
        Run(file, args);
    });
    return true;
}

// Only asks for the end and returns at once; Wait or the destructor waits for it. The flag is set
// under the lock so that it cannot fall between a waiter's check and its sleep, where the wake-up
// would be lost.
void TKvLuaEngine::Stop() {
    {
        std::lock_guard<std::mutex> l(d->Sync->Lock);
        d->Sync->Stop = true;
    }
    d->Sync->Wake.notify_all();
}

// A negative ms waits without limit. A thread that serves a port should not do that: the script's
// queued calls could not run there, and the script would wait for them in turn.
bool TKvLuaEngine::Wait(int ms) {
    std::unique_lock<std::mutex> l(FEndLock);
    auto done = [&] { return FThreadDone; };
    if (ms < 0)
        FEnded.wait(l, done);
    else if (!FEnded.wait_for(l, std::chrono::milliseconds(ms), done))
        return false;
    l.unlock();
    // The thread still has its last notification to make after FThreadDone is set, so it is joined
    // before returning.
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
        FThread.join();
    return true;
}

TKvScriptEnd TKvLuaEngine::End() const {
    std::lock_guard<std::mutex> l(FEndLock);
    return FEnd;
}

// The body of the script's thread. Status is the exit code: 0 for a normal end, 1 for an error or
// a stop, or what the script gave to exit.
void TKvLuaEngine::Run(QString file, QStringList args) {
    TKvScriptEnd end;
    TAllocator memory;
    memory.Limit = MemoryLimit;
    lua_State* L = lua_newstate(Allocate, &memory);
    if (!L) {
        end.Status = 1;
        end.Error = QStringLiteral("%1: not enough memory for a script").arg(file);
    } else {
        *static_cast<TImpl**>(lua_getextraspace(L)) = d.get();
        luaL_openlibs(L);
        Sandbox(L);
        // Filled by LPort with one object for each port asked for.
        lua_newtable(L);
        lua_setfield(L, LUA_REGISTRYINDEX, "kelvaro.ports");
        luaL_newmetatable(L, kPortMeta);
        luaL_newlib(L, kPortFunctions);
        // With the functions as __index, a:send("x") finds LSend and passes a as the first
        // argument.
        lua_setfield(L, -2, "__index");
        lua_pushcfunction(L, [](lua_State* S) -> int {
            const int k = *static_cast<int*>(luaL_checkudata(S, 1, kPortMeta));
            lua_pushfstring(S, "port(%s)", Impl(S)->Ports[size_t(k)]->Name().toUtf8().constData());
            return 1;
        });
        lua_setfield(L, -2, "__tostring");
        lua_pop(L, 1);
        lua_pushglobaltable(L);
        // The same functions again, now in the globals table.
        luaL_setfuncs(L, kPortFunctions, 0);
        const luaL_Reg globals[] = {
            {"sleep", LSleep}, {"log", LLog}, {"exit", LExit}, {"port", LPort}, {nullptr, nullptr}};
        luaL_setfuncs(L, globals, 0);
        if (PrintToLog) {
            lua_pushcfunction(L, LLog);
            lua_setfield(L, -2, "print");
        }
        lua_pop(L, 1);
        luaL_loadbuffer(L, kPrelude, sizeof kPrelude - 1, "=prelude");
        // The prelude gets the marker as its argument, so its wrappers can recognise a stop.
        lua_pushlightuserdata(L, &kStopMarker);
        lua_call(L, 1, 0);
        // As in the lua program: for t.lua with a and b, arg[0] is "t.lua", arg[1] is "a" and
        // arg[2] is "b".
        lua_createtable(L, int(args.size()), 1);
        const QByteArray f8 = file.toUtf8();
        lua_pushstring(L, f8.constData());
        lua_seti(L, -2, 0);
        for (qsizetype k = 0; k < args.size(); ++k) {
            lua_pushstring(L, args[k].toUtf8().constData());
            lua_seti(L, -2, k + 1);
        }
        lua_setglobal(L, "arg");
        // Set only now because the prelude ran in an unprotected call, where a raised stop would
        // have had nothing to catch it. From here on the script looks at the flag every 1000
        // instructions.
        lua_sethook(L, Hook, LUA_MASKCOUNT, kHookCount);

        // "t" accepts source text only, not precompiled chunks.
        int rc = luaL_loadfilex(L, QFile::encodeName(file).constData(), "t");
        if (rc == LUA_OK) {
            // The arguments are also passed to the chunk, which sees them as its "..." values.
            for (const QString& a : args)
                lua_pushstring(L, a.toUtf8().constData());
            rc = lua_pcall(L, int(args.size()), 0, 0);
        }
        if (rc != LUA_OK) {
            // lua_touserdata gives null for other kinds of value, so ordinary errors go to the
            // other branch. After exit(3) the status is 3 and Stopped is false; after Stop() it is
            // 1 and true.
            if (lua_touserdata(L, -1) == &kStopMarker) {
                end.Status = d->Exiting ? d->ExitCode : 1;
                end.Stopped = !d->Exiting;
                if (end.Stopped)
                    end.Error = QStringLiteral("%1: stopped").arg(file);
            } else {
                end.Status = 1;
                end.Error = ErrorText(L, -1);
                // A file that cannot be read: "cannot open FILE" names it already.
            }
        }
        // Closing runs the script's remaining finalizers, which may still call the functions
        // above, so the ports are detached only afterwards.
        lua_close(L);
    }
    for (TKvScriptPort* p : d->Ports)
        p->Attach(nullptr);
    {
        std::lock_guard<std::mutex> l(FEndLock);
        // Stored before FRunning is cleared, so whoever sees the script as ended finds the final
        // result in End().
        FEnd = end;
    }
    FRunning = false;
    // Called on the script's thread and before FThreadDone is set, so the handler must not wait
    // for the engine or destroy it.
    if (OnFinished)
        OnFinished(end);
    {
        std::lock_guard<std::mutex> l(FEndLock);
        // Set last, so Wait does not return while OnFinished is still at work.
        FThreadDone = true;
    }
    FEnded.notify_all();
}
