// Reply rules: a pattern in the received bytes and the bytes sent back when
// it shows. Stored in a port's settings file, section "ReplyRules".
#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

class TKvByteRegex;

class TKvIniFile;

struct TKvReplyRule {
    enum TKind { Text, Regex, Hex };
    // Text takes the escapes \r \n \t \\ \xHH; Regex is matched one byte a
    // character, its non-ASCII literals standing for their UTF-8 bytes; Hex
    // is "AA 55 0D" or "AA550D".
    TKind Kind = Text;
    QString Pattern;
    // Text only: the pattern must be a whole received line (ended by CR or LF).
    bool WholeLine = false;
    // The reply is text with the same escapes (a regular expression's
    // captures as \0 .. \9), or hexadecimal bytes.
    bool ReplyHex = false;
    QString Reply;
    int DelayMs = 0;
    bool Once = false;
    bool Enabled = true;

    bool operator==(const TKvReplyRule& o) const {
        return Kind == o.Kind && Pattern == o.Pattern && WholeLine == o.WholeLine &&
               ReplyHex == o.ReplyHex && Reply == o.Reply && DelayMs == o.DelayMs &&
               Once == o.Once && Enabled == o.Enabled;
    }
};

// The pattern and reply of a rule in the form matching uses. Built once.
struct TKvCompiledRule {
    QByteArray Needle;                      // Text and Hex
    std::shared_ptr<const TKvByteRegex> Re; // Regex
    // The reply in pieces: literal bytes, or a capture number (Capture >= 0).
    struct TPiece {
        QByteArray Bytes;
        int Capture = -1;
    };
    std::vector<TPiece> Reply;
};
// False, and why, when the pattern or reply cannot be read.
bool KvCompileReplyRule(const TKvReplyRule& rule, TKvCompiledRule& out, QString* why);

// Text with \r \n \t \\ \xHH escapes into bytes; false for a broken escape.
bool KvUnescapeBytes(const QString& text, QByteArray& out);
// "AA 55 0d", "AA550D" or "0xAA,0x55" into bytes; false for anything else.
bool KvParseHexBytes(const QString& text, QByteArray& out);

// The rules of section "ReplyRules" of `ini`; other sections are left alone.
std::vector<TKvReplyRule> KvLoadReplyRules(const TKvIniFile& ini);
// Replaces section "ReplyRules" of `ini` with `rules`; the caller writes the file.
void KvSaveReplyRules(TKvIniFile& ini, const std::vector<TKvReplyRule>& rules);
