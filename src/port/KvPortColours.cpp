/*
 * Reads and writes one boolean in the port's ini file, opening that file anew on each call and
 * keeping no state in between.
 */
#include "port/KvPortColours.h"

#include "formats/KvIni.h"

#include <QFileInfo>

namespace {
const QString kSection = QStringLiteral("Terminal");
const QString kKey = QStringLiteral("InterpretColourCodes");
} // namespace

bool KvLoadInterpretColours(const QString& settingsFile) {
    if (settingsFile.isEmpty() || !QFileInfo::exists(settingsFile))
        return kInterpretColoursDefault;
    // A file that cannot be read gives the default too, so the caller cannot tell it from a
    // missing one.
    try {
        return TKvIniFile(settingsFile).ReadBool(kSection, kKey, kInterpretColoursDefault);
    } catch (const EKvIniError&) {
        return kInterpretColoursDefault;
    }
}

bool KvSaveInterpretColours(const QString& settingsFile, bool on, QString* why) {
    if (settingsFile.isEmpty()) {
        if (why)
            *why = QStringLiteral("the port has no settings file");
        return false;
    }
    // Opening, changing and updating share one try: an EKvIniError from any step becomes false
    // with its text.
    try {
        TKvIniFile ini(settingsFile);
        ini.WriteBool(kSection, kKey, on);
        ini.UpdateFile();
    } catch (const EKvIniError& e) {
        if (why)
            *why = e.described();
        return false;
    }
    return true;
}
