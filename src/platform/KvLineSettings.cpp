/*
 * Hands each setting that was given to the port's setter and skips the rest; a rate is first
 * looked up among the port's codes.
 */
#include "platform/KvLineSettings.h"

#include "platform/TComPort.h"

void KvApplyLineSettings(TComPort& port, const TComLineSettings& s) {
    if (s.Baud) {
        int code = brCustom;
        for (int c = br110; c <= br256000; ++c)
            if (TComPort::BaudOfCode(c) == *s.Baud)
                code = c;
        // The rate is stored before the code below selects it: 250000 has no code, so it runs as
        // custom.
        if (code == brCustom)
            port.SetCustomBaudRate(*s.Baud);
        port.SetBaudRate(code);
    }
    if (s.DataBits)
        port.SetDataBits(*s.DataBits - 5);
    if (s.StopBits)
        port.SetStopBits(*s.StopBits);
    if (s.Parity)
        port.SetParity(*s.Parity);
    if (s.Flow)
        port.SetFlowControl(*s.Flow);
}
