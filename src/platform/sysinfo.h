#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace morvane {

// What starts the system-information tool: a program and its arguments.
struct SysInfoCommand {
    QString program;
    QStringList arguments;
    bool isValid() const { return !program.isEmpty(); }
};

// StartSysInfo's search, in order of preference. On Windows the two registry
// places the tool is recorded in; elsewhere the known system-information
// programs found on the PATH. Empty when there is none.
QList<SysInfoCommand> findSysInfo();

// The programs looked for on the PATH, in order of preference.
QStringList sysInfoCandidates();

}  // namespace morvane
