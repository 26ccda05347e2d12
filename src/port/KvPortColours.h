// Whether a port interprets terminal escape sequences in the text it
// receives: kept in the port's settings file, on for a port without one.
#pragma once

#include <QString>

inline constexpr bool kInterpretColoursDefault = true;

bool KvLoadInterpretColours(const QString& settingsFile);
// False with the reason in `why` when the file could not be written.
bool KvSaveInterpretColours(const QString& settingsFile, bool on, QString* why);
