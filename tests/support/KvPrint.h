// Readable Qt values in test failure messages.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <ostream>

// GoogleTest finds these overloads by argument-dependent lookup, so they belong in the namespace
// of the Qt types.
inline void PrintTo(const QString& s, std::ostream* os) {
    QString shown = s;
    shown.replace(QLatin1String("\r"), QLatin1String("\\r"));
    shown.replace(QLatin1String("\n"), QLatin1String("\\n"));
    *os << '"' << shown.toStdString() << '"';
}
// Bytes 0x0D 0x0A print as 0d 0a.
inline void PrintTo(const QByteArray& b, std::ostream* os) {
    *os << b.toHex(' ').toStdString();
}
inline void PrintTo(const QStringList& l, std::ostream* os) {
    *os << "[";
    // Line breaks stay raw here; a, b prints as ["a", "b", ].
    for (const QString& s : l)
        *os << '"' << s.toStdString() << "\", ";
    *os << "]";
}
