// How the log shows what a port receives: line-number and date/time
// prefixes, the hexadecimal pairs and text column of hexadecimal rows. The
// window's display thread and the command line format with the same calls,
// so both show a device's output alike.
#pragma once

#include "logmodel/KvTextStyle.h"

#include <QString>
#include <QStringView>

#include <cstdint>
#include <vector>

// Appends LineNumberText(n) without a temporary.
void AppendLineNumberText(QString& out, int64_t n);
QString LineNumberText(int64_t n);
// 0 date, 1 time, 2 both; local time at the moment of the call.
QString TimeStampText(int mode);
// Text column of hexadecimal rows: decoded, CR LF pairs removed, trimmed.
QString BytesToDisplayText(const char* bytes, qsizetype count);
// Hexadecimal text of a byte as the log shows it: "%.02X ".
void AppendHexByte(QString& out, uint8_t b);
// Trims characters at or below the blank from both ends.
QStringView TrimLow(QStringView s);
// NULs as the log shows them: a NUL would end the line wherever the log is
// read as a C string, so those a trim of the ends takes away go and the rest
// turn into '.'. Without `trimHead` only the end is trimmed. `styles`, given
// with positions in s, move with the characters.
void ShowNuls(QString& s, bool trimHead = true, std::vector<TKvStyleSpan>* styles = nullptr);

// Appends the text column of `count` bytes, as BytesToDisplayText gives it.
void AppendDisplayText(QString& out, const char* bytes, qsizetype count);
// Writes that text column at buf[at] (buf grows to hold it) and returns its
// length; `hasCr` is false when surely no carriage return is left in it.
qsizetype WriteDisplayText(std::vector<char16_t>& buf, qsizetype at, const char* bytes,
                           qsizetype count, bool* hasCr);
// Appends "XX " for each byte.
void AppendHexBytes(QString& out, const char* bytes, qsizetype count);
