#pragma once

#include <QMessageBox>
#include <QWidget>
#include <functional>

class QFrame;
class QLabel;
class QPushButton;
class QTableView;

namespace morvane {

class ActivityLog;
class LogModel;

// frmLog: the activity log as a coloured table, with clearing and export to
// text. The table is what the log held when the window opened; entries
// written meanwhile show the next time. A failure row's reason, from the
// detail log, is its tooltip and shows under the table while it is selected.
class FrmLog : public QWidget {
    Q_OBJECT

public:
    explicit FrmLog(ActivityLog& log, QWidget* parent = nullptr);
    ~FrmLog() override;

    // frmLog Load: fills the table from the log file.
    void load();

    void cmdLogTemizleClick();
    void cmdMetineAktarClick();

    LogModel* model() const { return model_; }
    QTableView* table() const { return lstLogDosya_; }
    QLabel* reasonLine() const { return lblNeden_; }
    bool exportRunning() const { return exportRunning_; }

    // The save dialog and the message boxes, replaceable so tests need no real dialog.
    // saveFileName returns the chosen file, or empty when cancelled.
    std::function<QString()> saveFileName;
    std::function<void(QMessageBox::Icon, const QString& title, const QString& text)> messageBox;

signals:
    void exportFinished(bool ok);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void changeEvent(QEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void showReasonOf(int row);
    void selectNewest();
    void followPalette();

private:
    ActivityLog& log_;
    LogModel* model_ = nullptr;
    QFrame* frame1_ = nullptr;
    QTableView* lstLogDosya_ = nullptr;
    QLabel* lblNeden_ = nullptr;  // the selected failure row's reason
    QWidget* picButonluk_ = nullptr;
    QPushButton* cmdLogTemizle_ = nullptr;
    QPushButton* cmdMetineAktar_ = nullptr;
    QPushButton* cmdKapat_ = nullptr;
    bool exportRunning_ = false;
};

}  // namespace morvane
