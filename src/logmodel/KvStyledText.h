// A log's text with its colours written back as terminal codes, for a user
// who keeps them in what the log saves and copies.
#pragma once

#include "logmodel/KvLineStore.h"
#include "logmodel/KvTextStyle.h"

#include <QString>

// The SGR sequence that sets `s` whatever was in force before.
QString KvSgrOf(const TKvTextStyle& s);
// Characters [from, to) of the store's text as Mid gives them, with the codes
// that give each line its styles; every line starts in the default style and
// goes back to it at its end, so a line's codes never depend on another's.
QString KvMidWithCodes(const TKvLineStore& st, qsizetype from, qsizetype to);
// Line i likewise.
QString KvLineWithCodes(const TKvLineStore& st, qsizetype i);
