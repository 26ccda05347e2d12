// Sending text and bytes from a port object.
#include "port/KvComPortObj.h"

#include "port/KvComUIHandleThread.h"

#include <QDateTime>

namespace {
const QString kClosedText = QStringLiteral("Device was closed,please open a device.");
const QString kWriteFailText = QStringLiteral("Sorry Write to device fail!!");
} // namespace

QString HexTextToBytes(const QString& text, QByteArray& bytes) {
    // Groups are found by position, three characters each, so the separator may be any character
    // but must be there. Adding 2 lets the last group go without one: "41 42" has 5 characters and
    // gives 7 / 3 = 2 bytes; empty text gives 0.
    const qsizetype n = (text.size() + 2) / 3;
    bytes.resize(n);
    QString out;
    out.reserve(n * 3);
    // Past the end a null character stands in, so a last group of a single digit can still be
    // passed on as a pair.
    auto at = [&](qsizetype i) { return i < text.size() ? text.at(i) : QChar(); };
    for (qsizetype i = 0; i < n; ++i) {
        uint8_t b = HexPairToByte(at(3 * i), at(3 * i + 1));
        bytes[i] = char(b);
        // The returned text is rebuilt from the parsed bytes, so an echo shows what was parsed and
        // not what was typed.
        AppendHexByte(out, b);
    }
    return out;
}

QString MainLogStamp(bool showDate, bool showTime) {
    if (!showDate && !showTime)
        return QString();
    // Date and time come from one reading of the clock, so they cannot fall on different sides of
    // midnight.
    const QDateTime now = QDateTime::currentDateTime();
    const QString date = now.toString(QStringLiteral("yyyyMMdd"));
    const QString time = now.toString(QStringLiteral("HH:mm:ss"));
    if (showDate && showTime)
        return date + QLatin1Char('/') + time + QLatin1Char(' ');
    return (showDate ? date : time) + QLatin1Char(' ');
}

void AppendMainLogTo(TKvLogView* view, const QString& line, bool showLineNumber, bool showDate,
                     bool showTime) {
    if (!view)
        return;
    view->BeginUpdate();
    // An empty last line gives way to the new one. It goes before the count is taken for the
    // prefix: of 5 lines with the last empty, 4 remain, and 4 is the number passed on.
    if (view->Count() > 0 && view->Line(view->Count() - 1).isEmpty())
        view->DeleteLine(view->Count() - 1);
    QString prefix = showLineNumber ? LineNumberText(view->Count()) : QString();
    prefix += MainLogStamp(showDate, showTime);
    view->Add(prefix + line);
    view->EndUpdate();
    view->ScrollToLastLine();
}

void TKvComPortObj::WriteFailed(const QString& reason, qint64 unsent, bool cancelled) {
    // The senders count bytes as soon as a write is accepted, so the unsent ones are taken back
    // here. The minimum stops the total at zero: 15 unsent against a count of 10 subtracts 10.
    FComSentCount -= std::min<int64_t>(unsent, FComSentCount.load());
    if (!cancelled)
        Log(kWriteFailText);
    if (cancelled)
        Log(QStringLiteral("Sending cancelled: %1 bytes were not sent.").arg(unsent));
    else
        Log(QStringLiteral("%1: %2 bytes were not sent.").arg(reason).arg(unsent));
}

bool TKvComPortObj::VeskComSendBuffer(const uint8_t* buffer, int32_t len) {
    // A negative length becomes an empty write, and the caller's buffer is not read after this
    // copy.
    const QByteArray copy(reinterpret_cast<const char*>(buffer), std::max(len, 0));
    if (!Connected()) {
        Log(kClosedText);
        return false;
    }
    try {
        Write(copy.constData(), int(copy.size()));
        // Reached only when Write did not throw; bytes that fail later are subtracted in
        // WriteFailed.
        FComSentCount += copy.size();
    } catch (const EComPort& e) {
        Log(kWriteFailText);
        Log(e.Message());
        return false;
    }
    return true;
}

// Shared by the three public senders; kind changes only the echo, and ending matters only in
// format 0. A format other than 0, 1 or 2 returns false with nothing sent or logged.
bool TKvComPortObj::SendText(const QString& text, int32_t sendFormat, TSendKind kind,
                             const QString& ending) {
    const bool echo = FShowSendedLog;
    if (sendFormat == 0) {
        const QString line = text + ending;
        if (!Connected()) {
            Log(kClosedText);
            return false;
        }
        // The echo is logged before the write, so it stands above any failure message. The common
        // kind drops the ending while the display is hexadecimal, and the line kind never shows
        // it.
        if (echo && kind == skCommon)
            Log(QStringLiteral("> ") + (FReceiveFormat == rfHex ? text : line));
        else if (echo && kind == skMultiTimes)
            Log(QStringLiteral("> ") + line);
        else if (echo && kind == skLine)
            Log(QStringLiteral("> ") + text);
        try {
            WriteStr(line);
            FComSentCount += line.size();
        } catch (const EComPort& e) {
            Log(kWriteFailText);
            Log(e.Message());
            return false;
        }
        return true;
    }
    if (sendFormat == 1) {
        if (!Connected()) {
            Log(kClosedText);
            return false;
        }
        QByteArray bytes;
        // Trimming comes first because groups go by position: one leading blank would shift every
        // pair, and " 41" would be read as a blank and "4".
        const QString hex = HexTextToBytes(TrimControl(text), bytes);
        if (echo && kind == skCommon) {
            Log(QStringLiteral("> ") + hex);
            Log(QString());
        } else if (echo && kind != skCommon) {
            Log(QStringLiteral("> ") + hex);
        }
        try {
            Write(bytes.constData(), int(bytes.size()));
            FComSentCount += bytes.size();
        } catch (const EComPort& e) {
            Log(kWriteFailText);
            Log(e.Message());
            return false;
        }
        return true;
    }
    if (sendFormat == 2) {
        QByteArray bytes;
        HexTextToBytes(TrimControl(text), bytes);
        // No echo here, since SendProtocolData logs each packet itself. Without needAck the call
        // does not wait for replies.
        return SendProtocolData(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                int32_t(bytes.size()), 101, false);
    }
    return false;
}

bool TKvComPortObj::VeskComSendData_Common(const QString& text, int32_t sendFormat) {
    return SendText(text, sendFormat, skCommon);
}

bool TKvComPortObj::VeskComSendData_MultiTimes(const QString& text, int32_t sendFormat) {
    return SendText(text, sendFormat, skMultiTimes);
}

bool TKvComPortObj::VeskComSendData_Line(const QString& text, const QString& ending,
                                         int32_t sendFormat) {
    return SendText(text, sendFormat, skLine, ending);
}
