/*
 * Turns a serial conversation into telnet and back for a client of a COM-PORT-OPTION server.
 * Outgoing data and commands are built by free functions that keep no state. Incoming bytes go
 * through Feed, a state machine that compacts the buffer in place and collects negotiation
 * answers, setting replies and the modem state for the caller to take afterwards. Greet belongs
 * before the first Feed, because it records the offers that Negotiate later compares the server's
 * verbs with.
 */
#include "net/KvTelnet.h"

#include <cstring>

using namespace KvTelnet;

namespace {
void Put(QByteArray& out, uint8_t a, uint8_t b, uint8_t c) {
    out.append(char(a)).append(char(b)).append(char(c));
}
bool WeWill(uint8_t option) {
    return option == BINARY || option == SGA || option == COMPORT;
}
bool TheyMay(uint8_t option) {
    return option == BINARY || option == SGA;
}
} // namespace

QByteArray TKvTelnetDecoder::Greet() {
    QByteArray out;
    for (uint8_t option : {COMPORT, BINARY, SGA}) {
        // With this recorded, a DO 44 from the server matches what was already said and produces
        // no answer.
        FSaidWill[option] = WILL;
        Put(out, IAC, WILL, option);
    }
    for (uint8_t option : {BINARY, SGA}) {
        FSaidDo[option] = DO;
        Put(out, IAC, DO, option);
    }
    return out;
}

QByteArray KvTelnetEscape(const char* data, size_t n) {
    QByteArray out;
    out.reserve(qsizetype(n + n / 64 + 8));
    // Each round copies up to and including the next 0xFF, then adds a second one: 41 FF 42
    // becomes 41 FF FF 42.
    const char* p = data;
    const char* end = data + n;
    while (p < end) {
        const void* hit = std::memchr(p, 0xFF, size_t(end - p));
        const char* stop = hit ? static_cast<const char*>(hit) + 1 : end;
        out.append(p, stop - p);
        if (hit)
            out.append(char(0xFF));
        p = stop;
    }
    return out;
}

QByteArray KvComPortCommand(uint8_t command, const QByteArray& value) {
    QByteArray out;
    Put(out, IAC, SB, COMPORT);
    out.append(char(command));
    // An unescaped 0xFF in the value could be read as the start of the closing IAC SE. Command 1
    // with value 00 00 25 80 (9600) gives FF FA 2C 01 00 00 25 80 FF F0.
    out.append(KvTelnetEscape(value.constData(), size_t(value.size())));
    out.append(char(IAC)).append(char(SE));
    return out;
}

size_t TKvTelnetDecoder::Feed(char* data, size_t n) {
    // The write index never passes the read index, since a byte yields at most one data byte, so
    // unread input is not overwritten. FState outlives the call, which lets a command continue in
    // the next piece.
    size_t w = 0;
    for (size_t i = 0; i < n; ++i) {
        const auto b = uint8_t(data[i]);
        switch (FState) {
        case Data:
            if (b == IAC)
                FState = Iac;
            else
                data[w++] = char(b);
            break;
        case Iac:
            if (b == IAC) {
                data[w++] = char(0xFF); // an escaped data byte
                FState = Data;
            } else if (b >= WILL && b <= DONT) {
                FVerb = b;
                FState = Verb;
            } else if (b == SB) {
                FSub.clear();
                FSubBytes = 0;
                FState = Sub;
            } else {
                FState = Data; // NOP, GA and the rest carry nothing for a serial line
            }
            break;
        case Verb:
            Negotiate(FVerb, b);
            FState = Data;
            break;
        case Sub:
            if (++FSubBytes > kMaxSubBytes) {
                FState = Data;
                if (!FSubOverrunTold)
                    FSubOverrun = FSubOverrunTold = true;
                // The byte over the limit is read again in the Data state, where an IAC can still
                // open a command. At index 0 the unsigned wrap is undone by the loop's increment.
                --i; // this byte is data
            } else if (b == IAC) {
                FState = SubIac;
            } else if (FSub.size() < 64) {
                // Bytes past 64 are dropped but still counted towards kMaxSubBytes.
                FSub.append(char(b));
            }
            break;
        case SubIac:
            if (b == SE) {
                SubNegotiation();
                FState = Data;
            } else {
                if (FSub.size() < 64)
                    FSub.append(char(b)); // IAC IAC inside: one 0xFF
                FState = Sub;
            }
            break;
        }
    }
    return w;
}

QByteArray TKvTelnetDecoder::TakeAnswers() {
    QByteArray out;
    out.swap(FAnswers);
    return out;
}

void TKvTelnetDecoder::Negotiate(uint8_t verb, uint8_t option) {
    // Answer only what changes this side's state: no negotiation loops.
    auto say = [&](std::array<uint8_t, 256>& said, uint8_t what) {
        if (said[option] == what)
            return;
        said[option] = what;
        Put(FAnswers, IAC, what, option);
    };
    switch (verb) {
    case DO:
        // An unsupported option is refused once: the first DO 1 brings IAC WONT 1, and a repeat
        // brings nothing.
        say(FSaidWill, WeWill(option) ? WILL : WONT);
        if (option == COMPORT)
            FComPortAgreed = true;
        break;
    case DONT:
        // An option that was never on is off already: nothing to answer.
        if (FSaidWill[option] == WILL)
            say(FSaidWill, WONT);
        if (option == COMPORT)
            FComPortAgreed = false;
        break;
    case WILL:
        say(FSaidDo, TheyMay(option) ? DO : DONT);
        break;
    case WONT:
        if (FSaidDo[option] == DO)
            say(FSaidDo, DONT);
        break;
    default:
        break;
    }
}

void TKvTelnetDecoder::SubNegotiation() {
    if (FSub.size() < 2 || uint8_t(FSub[0]) != COMPORT)
        return;
    const auto command = uint8_t(FSub[1]);
    // A reply 44, 101, 00 00 25 80 is stored as command 1 with the four value bytes. At most 64
    // replies wait for TakeReplies, and further ones are dropped.
    if (command == NOTIFY_MODEMSTATE + 100 && FSub.size() >= 3)
        FModemState = uint8_t(FSub[2]);
    else if (command > 100 && command <= SET_MODEMSTATE_MASK + 100 && FReplies.size() < 64)
        FReplies.emplace_back(uint8_t(command - 100), FSub.mid(2));
}

std::vector<std::pair<uint8_t, QByteArray>> TKvTelnetDecoder::TakeReplies() {
    std::vector<std::pair<uint8_t, QByteArray>> out;
    out.swap(FReplies);
    return out;
}
