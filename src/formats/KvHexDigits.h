// Hexadecimal digits as the send notation reads them.
#pragma once

#include <QChar>

#include <cstdint>

// '0'-'9', 'A'-'F' and 'a'-'f' give 0 to 15; every other character gives 0.
inline uint8_t HexDigitValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return uint8_t(u - u'0');
    if (u >= u'A' && u <= u'F')
        return uint8_t(u - u'A' + 10);
    if (u >= u'a' && u <= u'f')
        return uint8_t(u - u'a' + 10);
    return 0;
}

inline uint8_t HexPairToByte(QChar high, QChar low) {
    return uint8_t((HexDigitValue(high) * 16 + HexDigitValue(low)) & 0xFF);
}
