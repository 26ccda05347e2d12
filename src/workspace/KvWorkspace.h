// Workspaces: the ports a user had open, with their settings, kept under a
// name so that they open again together. Each is an INI file in the data
// folder's Workspaces folder; a port's line settings are written and read by
// whoever owns the ports (the callbacks), in the port's own section.
#pragma once

#include "workspace/KvPaneLayout.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class TKvIniFile;

struct TKvWorkspacePort {
    QString Name; // the full name, as the device list shows it
    int ReceiveFormat = 0;
    int SendFormat = 0;
    bool ShowDate = false, ShowTime = false, ShowLineNumber = false, ShowSent = false;
    bool HexText = false;
    bool operator==(const TKvWorkspacePort&) const = default;
};

struct TKvWorkspace {
    std::vector<TKvWorkspacePort> Ports;
    // How the log area was split; none for a file kept before panes were.
    std::optional<TKvPaneLayout> Panes;
    // The ports ticked in the merged view.
    QStringList Merged;
};

class TKvWorkspaces {
public:
    // Workspaces of the data folder `dataDir` (ending with a separator).
    explicit TKvWorkspaces(QString dataDir);

    // The names kept, sorted.
    QStringList Names() const;
    // A name a workspace can be kept under: not empty, and no more than a
    // file name inside the folder (the name becomes its file name as it is).
    static bool ValidName(const QString& name);
    QString FileOf(const QString& name) const;

    // Port k's line settings into or out of its section of the file.
    using TWritePort = std::function<void(TKvIniFile& ini, const QString& section, size_t k)>;
    using TReadPort = std::function<void(const TKvIniFile& ini, const QString& section,
                                         const TKvWorkspacePort& port)>;

    // Replaces the file whole; false with the reason when it cannot be written.
    bool Save(const QString& name, const TKvWorkspace& ws, const TWritePort& writePort,
              QString* why) const;
    // The workspace, each port's line settings handed to `readPort`; none,
    // with the reason, when there is no such workspace or it cannot be read.
    std::optional<TKvWorkspace> Load(const QString& name, const TReadPort& readPort,
                                     QString* why) const;

private:
    QString FDir;
};
