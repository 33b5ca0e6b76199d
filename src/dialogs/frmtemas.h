#pragma once

#include <QDialog>
#include <QIcon>

namespace morvane {

// frmTemas: the maker's contact details.
class FrmTemas : public QDialog {
    Q_OBJECT

public:
    explicit FrmTemas(QWidget* parent = nullptr);

    // The window's icon; the tray shows the same picture while a backup runs.
    static QIcon icon();

protected:
    bool event(QEvent* e) override;
};

}  // namespace morvane
