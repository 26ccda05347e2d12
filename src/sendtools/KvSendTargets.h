// Where the command input sends a line: the port shown, or every port the
// user ticked (a reset line to eight boards at once), each port with its own
// line ending. No widgets.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class TKvSendTargets {
public:
    // The ports that may be ticked (the open ones, in the list's order);
    // ticks of ports no longer among them go.
    void SetPorts(const QStringList& ports);
    const QStringList& Ports() const { return FPorts; }
    void SetTicked(const QString& port, bool on);
    void UntickAll() { FTicked.clear(); }
    bool Ticked(const QString& port) const { return FTicked.contains(port); }
    // In the order of Ports().
    QStringList TickedPorts() const;
    bool Several() const { return !FTicked.isEmpty(); }

    using TEndingOf = std::function<QString(const QString& port)>;
    using TSend =
        std::function<bool(const QString& port, const QString& line, const QString& ending)>;
    // Sends `line` once to each ticked port with that port's ending; gives the
    // ports it did not go to.
    QStringList Send(const QString& line, const TEndingOf& endingOf, const TSend& send) const;

private:
    QStringList FPorts;
    QStringList FTicked;
};
