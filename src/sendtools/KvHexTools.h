// Hexadecimal text tools of the block-send page: pure conversions, no widgets, no state.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>

// Byte buffer of the block-send page's buttons.
inline constexpr qsizetype kHexToolsBufferSize = 1024;

// Every run of two or more blanks becomes one blank.
QString SqueezeBlanks(const QString& text);

// Normalising reader: "0x", "0X", "," and "，" become blanks, blanks are squeezed and trimmed,
// the buffer is zero-filled and read with the fixed-step rule. Gives the bytes read as "%.02X "
// text, or std::nullopt (and reads nothing) when the text holds more bytes than the buffer.
std::optional<QString> FormatHexText(const QString& text, std::span<uint8_t> buffer);

// Compact reader: "0x" and "0X" are deleted, blanks squeezed (not trimmed), the buffer is
// zero-filled and read with the fixed-step rule. Gives the number of bytes read; groups past
// the end of the buffer are dropped, so the result is at most buffer.size().
qsizetype ParseHexText(const QString& text, std::span<uint8_t> buffer);

// Text encoded in the ANSI code page.
QByteArray AnsiTextToBuffer(const QString& text);

// The first `count` bytes decoded in the ANSI code page.
QString BufferToAnsiText(const uint8_t* bytes, qsizetype count);
QString BufferToAnsiText(const char* bytes, qsizetype count);

// The pieces below take a memo's whole text; LF, CR and CR LF all count as a CR LF line break.

// Button9Click: the line to add to the block memo for the string memo's text.
QString StringMemoToHexLine(const QString& memoText);

// Button11Click: the line to append to the string memo for the block memo's text (the plain
// fixed-step reader, at most kHexToolsBufferSize bytes, decoded up to the first zero byte).
QString HexMemoToStringLine(const QString& memoText);

// Button25Click's outcome for the block memo's text.
struct TFormatHexMemo {
    QString Text;        // the block memo's new single line
    qsizetype Count = 0; // (length of Text + 2) / 3, for the caption
    QString Message;     // for a message box when not empty; Text is then the unformatted line
};
TFormatHexMemo FormatHexMemo(const QString& memoText);

// Button25's caption with the byte count, replacing an earlier count.
QString FormatHexCaption(const QString& caption, qsizetype count);
