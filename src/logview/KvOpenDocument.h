// Shows a finished document in the desktop's application for it; tests
// replace it so that nothing is launched.
#pragma once

#include <QString>

#include <functional>

using TKvOpenDocument = std::function<void(const QString& fileName)>;
TKvOpenDocument KvSetOpenDocument(TKvOpenDocument f);
void KvOpenDocument(const QString& fileName);
