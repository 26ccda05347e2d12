// Telnet with the COM-PORT-OPTION (RFC 2217) as a serial line over a network
// connection: commands taken out of the received stream and answered, data
// escaped for sending, and the option's commands built.
#pragma once

#include <QByteArray>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace KvTelnet {
constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr uint8_t BINARY = 0, SGA = 3, COMPORT = 44;
// COM-PORT-OPTION commands, client to server; the server answers with +100.
constexpr uint8_t SET_BAUDRATE = 1, SET_DATASIZE = 2, SET_PARITY = 3, SET_STOPSIZE = 4,
                  SET_CONTROL = 5, NOTIFY_LINESTATE = 6, NOTIFY_MODEMSTATE = 7,
                  SET_MODEMSTATE_MASK = 11;
// SET-CONTROL values.
constexpr uint8_t FLOW_NONE = 1, FLOW_XONXOFF = 2, FLOW_HARDWARE = 3, BREAK_ON = 5, BREAK_OFF = 6,
                  DTR_ON = 8, DTR_OFF = 9, RTS_ON = 11, RTS_OFF = 12;
// Bits of a modem state.
constexpr uint8_t MS_CTS = 0x10, MS_DSR = 0x20, MS_RI = 0x40, MS_DCD = 0x80;
} // namespace KvTelnet

// Data for the wire: every 0xFF doubled.
QByteArray KvTelnetEscape(const char* data, size_t n);
// IAC SB COM-PORT-OPTION command value IAC SE, the value escaped.
QByteArray KvComPortCommand(uint8_t command, const QByteArray& value);

// Reads the server's stream: takes commands out, keeps what needs an answer
// and the last modem state the server told. Commands may be cut anywhere
// between two pieces.
class TKvTelnetDecoder {
public:
    // What the client says first: it wants the COM-PORT-OPTION and an 8-bit
    // clean line. Remembered, so that the server's agreement is not answered.
    QByteArray Greet();
    // Leaves only the data in data[0, n) and returns its length.
    size_t Feed(char* data, size_t n);
    // Answers to the server's negotiations collected so far.
    QByteArray TakeAnswers();
    std::optional<uint8_t> ModemState() const { return FModemState; }
    // The server's answers to settings since the last call: command (as sent,
    // not +100) and the value the server took.
    std::vector<std::pair<uint8_t, QByteArray>> TakeReplies();
    // The server agreed to the COM-PORT-OPTION.
    bool ComPortAgreed() const { return FComPortAgreed; }
    // A sub-negotiation longer than this without its end is no telnet (a raw
    // server addressed as rfc2217://): what follows is data again.
    static constexpr int kMaxSubBytes = 1024;
    // True once, when the first such sub-negotiation was given up.
    bool TakeSubOverrun() { return std::exchange(FSubOverrun, false); }

private:
    enum TState : uint8_t { Data, Iac, Verb, Sub, SubIac };
    TState FState = Data;
    uint8_t FVerb = 0;
    QByteArray FSub;
    int FSubBytes = 0;
    bool FSubOverrun = false;
    bool FSubOverrunTold = false;
    QByteArray FAnswers;
    std::optional<uint8_t> FModemState;
    std::vector<std::pair<uint8_t, QByteArray>> FReplies;
    bool FComPortAgreed = false;
    // What this side last said of each option: 0 nothing, WILL/WONT and DO/DONT.
    std::array<uint8_t, 256> FSaidWill{};
    std::array<uint8_t, 256> FSaidDo{};
    void Negotiate(uint8_t verb, uint8_t option);
    void SubNegotiation();
};
