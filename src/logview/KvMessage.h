// Information message boxes, with a hook so that tests can watch them.
#pragma once

#include <QString>

#include <functional>

using TKvMessageHook = std::function<void(const QString& caption, const QString& text)>;

// Shows an information box owned by the application's main window; with a
// hook installed, hands the texts to the hook instead.
void KvShowInformation(const QString& caption, const QString& text);
// Installs a hook and returns the previous one.
TKvMessageHook KvSetMessageHook(TKvMessageHook hook);
