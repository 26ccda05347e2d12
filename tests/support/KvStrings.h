// Small string makers shared by the tests.
#pragma once

#include <QString>

// Text written as u"..." in a test, with CJK and other characters as they are.
inline QString u(const char16_t* s) {
    return QString::fromUtf16(s);
}

inline QString Repeat(const QString& s, int n) {
    QString out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}
