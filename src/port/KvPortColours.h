// How a port treats the terminal codes in the text it receives, kept in the
// port's settings file under [Terminal]: whether it interprets them (on for a
// port without a setting), and whether what its log saves and copies keeps
// the codes of its colours (off).
#pragma once

#include <QString>

struct TKvTerminalOption {
    const char* Key;
    bool Default;
};
inline constexpr TKvTerminalOption kInterpretColours{"InterpretColourCodes", true};
inline constexpr TKvTerminalOption kKeepColourCodes{"KeepColourCodes", false};

bool KvLoadTerminalOption(const QString& settingsFile, const TKvTerminalOption& option);
// False with the reason in `why` when the file could not be written.
bool KvSaveTerminalOption(const QString& settingsFile, const TKvTerminalOption& option, bool on,
                          QString* why);
