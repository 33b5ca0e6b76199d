#pragma once

#include <QDialog>
#include <QStringList>
#include <functional>

#include "platform/sysinfo.h"

class QLabel;
class QPushButton;

namespace morvane {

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
