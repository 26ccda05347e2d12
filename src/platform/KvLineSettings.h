// Line settings a caller asks for (the command line, a script); those not
// given stay as the serial component has them.
#pragma once

#include <optional>

class TComPort;

struct TComLineSettings {
    std::optional<int> Baud;     // bits per second
    std::optional<int> DataBits; // 5..8
    std::optional<int> StopBits; // code: 0 = 1, 1 = 1.5, 2 = 2
    std::optional<int> Parity;   // 0 none, 1 odd, 2 even, 3 mark, 4 space
    std::optional<int> Flow;     // a flow control code of TComPort
};

// A rate the component has no code for runs as its custom rate.
void KvApplyLineSettings(TComPort& port, const TComLineSettings& s);
