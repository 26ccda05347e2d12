// The "ANSI code page": the locale's encoding, or KELVARO_CODEPAGE when set.
#pragma once

#include <QByteArray>
#include <QString>

// Decodes bytes in the ANSI code page; invalid or incomplete sequences become U+FFFD. Each call
// starts from a fresh state, so a character split between two calls decodes as two halves.
QString KvAnsiDecode(const char* data, qsizetype len);
QString KvAnsiDecode(const QByteArray& data);

// Decodes a byte stream that arrives in pieces: a character cut at the end of
// one piece is held back and completed by the next.
class TKvAnsiStreamDecoder {
public:
    QString Decode(const char* data, qsizetype len);
    void Reset();
    // Bytes held back from the last piece.
    qsizetype Held() const { return FHeld.size(); }

private:
    QByteArray FHeld;
};

// Encodes to the ANSI code page; characters it cannot represent become '?'.
QByteArray KvAnsiEncode(const QString& text);

// Name of the code page in use, e.g. "UTF-8", "ISO-8859-1", "GBK".
QString KvCodePageName();

// Reads KELVARO_CODEPAGE and the locale again (the first use reads them once).
void KvCodePageReset();

// UTF-8 to UTF-16 exactly as QString::fromUtf8 decodes it, into `out`, which
// holds at least `len` units; returns the units written. Short texts are
// decoded without the converter's cost per call.
qsizetype KvUtf8Decode(const char* data, qsizetype len, char16_t* out);

// One character per byte, its code the byte value (0..255).
QString KvBytesToLatin1Text(const char* data, qsizetype len);

// One byte per UTF-16 code unit: its low 8 bits.
QByteArray KvTextToLowBytes(const QString& text);
