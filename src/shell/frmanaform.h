#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>

#include "common/background.h"
#include "database/dbtypes.h"
#include "log/activitylog.h"
#include "platform/drives.h"
#include "profile/backupprofile.h"
#include "schedule/automationcore.h"
#include "shell/busyanimation.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QSlider;
class QSpinBox;
class QSystemTrayIcon;
class QTimer;
class QToolButton;
class QTreeWidget;

namespace morvane {

class Alerts;
class BackupJob;
class SettingsStore;
class DatabaseList;
class PasswordKeeper;
class SecretKeeper;
class TrayIcon;

// frmAnaform, the one main window: its controls hold the user's values, and
// it wires them to a few objects with one job each, which it asks and tells:
// the password (PasswordKeeper), the database list (DatabaseList), a backup
// (BackupJob), the tray icon (TrayIcon), the busy animation (BusyAnimation).
// Object names are the controls' names, so tests and later code find them by
// name. The implementation is split by concern: frmanaform.cpp (controls,
// layout, start-up, exit), frmanaform_settings.cpp (AyarlariOku,
// AyarlariKaydet, the extra-file list), frmanaform_run.cpp (the database
// list, the run, the scheduler's tick, the tray), frmanaform_menu.cpp (the
// menus, the dialogs, the restore hand-off), frmanaform_keys.cpp (an
// encryption key made from the menu), frmanaform_remote.cpp (the copy's
// server key and secret).
class FrmAnaform : public QMainWindow {
    Q_OBJECT

public:
    // The controls, named as the program names them.
    struct Controls {
        QGroupBox* frmCerceve = nullptr;
        QTreeWidget* lstTablo = nullptr;
        // Added: every user database, taken afresh from the server at each run.
        QCheckBox* chkTumDatabaseler = nullptr;
        QPushButton* cmdTabloTazele = nullptr;
        QLabel* lblEtiket[12] = {};  // 0 status line, 1, 2 period, 4-7 captions, 8 target folder, 9-11
        QComboBox* Drive1 = nullptr;
        QDateTimeEdit* dtTarih = nullptr;
        QToolButton* cmdHedefDizin = nullptr;
        QPushButton* cmdGeriYukle = nullptr;
        QSlider* sldSecenek = nullptr;
        QLineEdit* txtYedeklemeSaati = nullptr;
        QLineEdit* txtServer = nullptr;
        QLineEdit* txtKullanici = nullptr;
        QLineEdit* txtSifre = nullptr;
        // Added: the days of backups to keep, beside the schedule (0: all).
        QLabel* retentionLabel = nullptr;
        QSpinBox* retentionDays = nullptr;
        QTimer* timOtoYedek = nullptr;

        QWidget* picFrame = nullptr;
        QFrame* Etiket2 = nullptr;  // the separator Etiket(2)
        QCheckBox* chkFrame = nullptr;
        QTreeWidget* lstDosya = nullptr;
        QPushButton* cmdDosyaEkle = nullptr;
        QPushButton* cmdKaldir = nullptr;
        QPushButton* cmdLogDosyasi = nullptr;
        QPushButton* cmdYedekleme = nullptr;
        // Added: stops the run in progress; enabled only while one lasts.
        QPushButton* cmdDurdur = nullptr;
        QPushButton* cmdKapat = nullptr;
        QPushButton* cmdProgramdanCik = nullptr;

        QLabel* GifOynatici = nullptr;
        QProgressBar* Progress = nullptr;
        QLabel* statusPanel[5] = {};  // 1 last backup, 2 date, 3 time, 4 CAPS, 5 NUM

        QMenu* mnuDosya = nullptr;
        QMenu* mnuIslemler = nullptr;
        QMenu* mnuHakkinda = nullptr;
        QList<QAction*> mnuDos;    // 8 entries, separators included
        // 8 entries: the four first, a line, the key's, the host key's, the
        // copy's secret (enabled only while "Uzak Kopya" is set)
        QList<QAction*> mnuIslem;
        // Added: "Yedeklemeyi Durdur" in the "Dosya" menu (and so the tray's),
        // after mnuDos(0) but outside that array; shown only while a run lasts.
        QAction* mnuDurdur = nullptr;
        QAction* mnuTemas = nullptr;
        QAction* mnuHakCizgi = nullptr;
        QAction* mnuProgHak = nullptr;
    };

    explicit FrmAnaform(QWidget* parent = nullptr);
    ~FrmAnaform() override;

    // frmAnaform Load: the start-up sequence after the single-instance check.
    // Returns false when the program cannot run (the user has been told why).
    bool load();
    // End of start-up: to the tray, or minimized to the task bar where the
    // desktop has no notification area.
    void finishStartup();
    // The window out of the tray (or the task bar) and in front, as a click
    // on the tray icon brings it; cameForward() once it is active (or after
    // a moment, where the desktop does not let it be). Nothing but the
    // signal while the program ends.
    void bringForward();

    const Controls& ui() const { return c_; }
    ActivityLog& activityLog() { return log_; }

    // The status line and the log: every entry carries the status line's text.
    void setDurum(const QString& text);
    QString durum() const;
    // An entry that cannot be written is told in the reason line.
    void LogDosyasinaGirisYap(LogKod kod);

    // Target folder: YedekKoku and the label computed from the drive and the date.
    QString yedekKoku() const { return yedekKoku_; }
    QString hedefKlasor() const;  // the target-folder label's text
    void drive1Change();

    QDateTime sonYedekleme() const { return sonYedekleme_; }
    void setSonYedekleme(const QDateTime& t);

    bool runInProgress() const { return job_ != nullptr; }
    bool exiting() const { return exiting_; }

    // The connection values from the three boxes and the settings.
    ConnectionParams baglantiBilgileri() const;

    // Commands (also reached from the menus, the tray and the scheduler).
    void cmdYedeklemeClick();
    // The run in progress winds down and ends as a failure the user chose
    // (logged, no notification); nothing without a run, or once it is stopping.
    void cmdDurdurClick();
    void cmdTabloTazeleClick();
    void cmdDosyaEkleClick();
    void cmdKaldirClick();
    void cmdGeriYukleClick();
    void cmdHedefDizinClick();
    void cmdLogDosyasiClick();
    void cmdKapatClick();  // to the tray
    void cmdProgramdanCikClick();
    void mnuDosClick(int index);
    void mnuIslemClick(int index);
    void showTemas();
    void showAbout();
    // "Şifreleme Anahtarı Oluştur...": a new key pair, its identity into a
    // new private file the user chooses, its recipient added to "Arsiv
    // Sifreleme Alicilari", and the advice to keep the file off this machine.
    void createEncryptionKey();
    // The SFTP server's host key, asked once: with "Uzak Kopya" an sftp://
    // address and "SFTP Sunucu Anahtari" empty, the server's fingerprint is
    // fetched on a worker (no login) and shown in a question; a yes stores
    // it. `asked` (from the menu) also tells what a stored key or another
    // target gives; at start-up only the first connection speaks up.
    void checkRemoteHostKey(bool asked);
    // "Uzak Kopyanın Şifresini Gir...": the S3 secret key or the SFTP
    // password, as "Uzak Kopya" names the target, asked without echo and
    // kept by SecretKeeper ("s3" or "sftp"); the user is told where it went.
    void askRemoteSecret();
    // mnuIslem(7) enabled while "Uzak Kopya" holds anything.
    void followRemoteTarget();
    QWidget* frmLog() const { return frmLog_; }  // null while closed
    QWidget* frmAbout() const { return frmAbout_; }
    QWidget* frmTemas() const { return frmTemas_; }

    // Settings and the extra-file list. The controls show the profile; a
    // change the user makes is saved at once (the extra-file list and the
    // password at the tray trip and the exit, as everything was before).
    void AyarlariOku();
    void AyarlariKaydet();
    void ListeyiOku();
    // False when the list file could not be written; `sorun` then says why, for the user.
    bool ListeyiKaydet(QString* sorun = nullptr);
    // The profile as the controls hold it now.
    BackupProfile profile() const;

    // The password's keeper; tests give it a store of their own before load().
    PasswordKeeper& password() const { return *password_; }

    // The scheduler's tick (timOtoYedek Timer).
    void timOtoYedekTimer();

    // The tray icon (Trayyoket removes it).
    void Trayyoket();
    QSystemTrayIcon* trayIcon() const;
    void setTrayBusy(bool busy);

    // What the window cannot do without a person or a desktop, replaceable so
    // tests need no real dialog, message box or file manager: the open-file
    // dialog of "+ Dosya Ekle" (the chosen path, empty when cancelled), a
    // notice the user need not answer, the failure box of the menu commands,
    // the desktop's folder opener, and the icon's notification balloon.
    std::function<QString()> dosyaSec;
    std::function<QString()> klasorSec;  // the target folder's dialog
    std::function<void(const QString&)> uyariGoster;
    std::function<void(const QString& title, const QString& text)> menuMessageBox;
    std::function<bool(const QString& folder)> openFolder;
    std::function<void(const QString& text, bool failure)> bildirimGoster;
    // The save dialog of a new encryption key's identity file (empty when cancelled).
    std::function<QString()> anahtarDosyasiSec;
    // The question whether a server's host key is trusted; `answer` gets the
    // reply (true: yes) whenever it comes, the window going on meanwhile.
    std::function<void(const QString& text, std::function<void(bool)> answer)> anahtarSor;

signals:
    // The status line's new text.
    void durumChanged(const QString& text);
    void runFinished(bool ok);
    void databaseListRead(bool ok);
    // The scheduler decided that a run is due (emitted just before it starts one).
    void autoRunRequested();
    // After bringForward(): the window is up.
    void cameForward();
    // The gap in the backups has been decided from freshly read records
    // (at start, then on the first check of each day).
    void gapChecked(bool overdue);
    // checkRemoteHostKey() is through: the key stored, refused, or nothing to ask.
    void remoteHostKeyChecked();
    // askRemoteSecret()'s secret is kept (true) or could not be.
    void remoteSecretKept(bool ok);

protected:
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void changeEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void buildControls();
    void buildMenus();
    void buildStatusBar();
    void wireControls();
    void refreshClockPanels();
    // The clock panels and the keyboard lights are refreshed only while the
    // status bar can be seen: at rest in the tray the program stays idle.
    void followVisibility();
    // The colours of the reason line, the arrows and a missing drive, readable on the palette.
    void followPalette();
    void sldSecenekClick();
    void chkFrameClick();
    void applyLayout(bool databaseOn);
    // The reason line under the file list and the status line's tooltip: why
    // the last run, list reading or password store failed; empty leaves the
    // line blank, its place kept.
    void showReason(const QString& reason);
    // The tray icon's tip: the scheduler service, and a run's step, item and
    // percentage, so that the tip says what the hidden window would.
    void refreshTrayTip();
    // A run's step and item in the status line, and in the tip.
    void showRunStage(const QString& stage);
    void showRunItem(const QString& item, int number, int count);
    void showRunProgress(int value);
    // The start and stop controls for a run going on or not.
    void showRunControls(bool running);
    void txtYedeklemeSaatiEdited();
    void notify(const QString& text);
    int addDrive(const Drive& d);
    int chooseFolder();
    // A notification from the tray icon: a failure nobody sees is a failure twice.
    void tell(const QString& text, bool failure);
    // What the automation core says a person must hear of.
    void showNotice(const Notice& n);
    void wireCore();
    void fromTray();
    void databaseListDone(bool ok, const QString& reason);
    void showProfile();
    // A control the user changed: the profile is saved.
    void profileEdited();
    void showError(const QString& title, const QString& text);

    Controls c_;
    ActivityLog log_;
    QList<Drive> drives_;  // Drive1's entries but its last, "Klasör seç..."
    int lastDrive_ = 0;
    QString yedekKoku_;
    QDateTime sonYedekleme_;
    bool exiting_ = false;
    bool loaded_ = false;
    bool listeYuklendi_ = false;  // the list is saved only once it has been read
    QSize fullSize_;              // the full layout's size, kept across switches
    QDate pickerDay_;             // the day the date picker last followed
    QString lastGoodTime_ = QStringLiteral("19:00");
    QLabel* runReason_ = nullptr;  // lblHataNedeni: why the last run failed, under the file list
    // The profile as last loaded or saved; its unreadable values stay as
    // they are stored until their control changes.
    BackupProfile profile_;
    bool showingProfile_ = false;
    bool listQuiet_ = false;  // a retry of the list reading says nothing until one works
    bool reasonFromList_ = false;  // the reason line tells a failed list reading
    QString runStage_;               // the run's stage text, without its item
    bool runNamedItem_ = false;      // the run has named what it works on
    QTimer* forwardWait_ = nullptr;  // bringForward() waits for the activation
    QTimer* clockTimer_ = nullptr;   // the status bar's date, time and lights

    // The tick, who schedules, the list's retry, the gap and what is told.
    AutomationCore* core_ = nullptr;
    Alerts* alerts_ = nullptr;  // the core's alerts by mail and web hook
    PasswordKeeper* password_;
    DatabaseList* databases_;
    TrayIcon* tray_ = nullptr;
    BusyAnimation busy_;
    BackupJob* job_ = nullptr;  // the run in progress, if any
    QPointer<QWidget> frmLog_;
    QPointer<QWidget> frmAbout_;
    QPointer<QWidget> frmTemas_;
    std::unique_ptr<BackgroundTask> hostKeyTask_;  // the server's host key, fetched
    SecretKeeper* secrets_ = nullptr;              // the copy's secret, on its way to the store
};

}  // namespace morvane
