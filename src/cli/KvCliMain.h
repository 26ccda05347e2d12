// `kelvaro`, the terminal on the command line: reads its command line and
// runs a subcommand. Needs Qt Core, Serial Port and Network only.
#pragma once

#include "cli/KvCliSession.h"

#include <QString>
#include <QStringList>

#include <variant>

struct TKvCliUsageError {
    QString Message;
};
struct TKvCliHelp {
    QString Text;
};
struct TKvCliList {
    QString DataDir;
    bool Json = false;
};
using TKvCliCommand = std::variant<TKvCliUsageError, TKvCliHelp, TKvCliList, TKvCliJob>;

// `args` without the program's name.
TKvCliCommand KvCliParse(const QStringList& args);
// Text with \r \n \t \\ \xHH escapes into bytes; false for a broken escape.
bool KvCliUnescape(const QString& text, QByteArray& out);
// "AA 55 0d" or "AA550D" into bytes; false for anything else.
bool KvCliParseHex(const QString& text, QByteArray& out);
// Runs the program; QCoreApplication must exist.
int KvCliMain(const QStringList& args);
