#pragma once

#include <QDialog>
#include <QStringList>
#include <functional>

class QLabel;
class QPushButton;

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

// frmAbout: title, version and description, and the system-information button.
class FrmAbout : public QDialog {
    Q_OBJECT

public:
    explicit FrmAbout(QWidget* parent = nullptr);

    // StartSysInfo: starts the first tool that starts, or tells the user none is available.
    void startSysInfo();

    // The message box, replaceable so tests need no real dialog.
    std::function<void(const QString& title, const QString& text)> messageBox;

private:
    QLabel* lblTitle_ = nullptr;
    QLabel* lblVersion_ = nullptr;
    QLabel* lblDescription_ = nullptr;
};

}  // namespace morvane
