#include "port/KvPortColours.h"

#include "formats/KvIni.h"

#include <QFileInfo>

namespace {
const QString kSection = QStringLiteral("Terminal");
} // namespace

bool KvLoadTerminalOption(const QString& settingsFile, const TKvTerminalOption& option) {
    if (settingsFile.isEmpty() || !QFileInfo::exists(settingsFile))
        return option.Default;
    try {
        return TKvIniFile(settingsFile).ReadBool(kSection, QLatin1String(option.Key),
                                                 option.Default);
    } catch (const EKvIniError&) {
        return option.Default;
    }
}

bool KvSaveTerminalOption(const QString& settingsFile, const TKvTerminalOption& option, bool on,
                          QString* why) {
    if (settingsFile.isEmpty()) {
        if (why)
            *why = QStringLiteral("the port has no settings file");
        return false;
    }
    try {
        TKvIniFile ini(settingsFile);
        ini.WriteBool(kSection, QLatin1String(option.Key), on);
        ini.UpdateFile();
    } catch (const EKvIniError& e) {
        if (why)
            *why = e.described();
        return false;
    }
    return true;
}
