#pragma once

#include <functional>

#include <QDateTime>
#include <QList>
#include <QMainWindow>
#include <QPointer>

#include <optional>

#include "backup/dbclient.h"
#include "platform/drives.h"
#include "log/activitylog.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMovie;
class QProgressBar;
class QPushButton;
class QSlider;
class QSystemTrayIcon;
class QTimer;
class QToolButton;
class QTreeWidget;

namespace morvane {

class CredentialStore;

// The one main window. Its controls hold the user's values; the window owns
// the run-time state. Object names are the controls' names, so tests and
// later code find them by name. The implementation is split by concern:
// frmanaform.cpp (controls, start-up, exit, layout), frmanaform_db.cpp
// (database list), frmanaform_run.cpp (backup run), frmanaform_settings.cpp
// (settings, extra-file list), frmanaform_tray.cpp (tray icon, scheduler),
// frmanaform_menu.cpp (menu routing, dialogs, restore hand-off).
class FrmAnaform : public QMainWindow {
    Q_OBJECT

public:
    // The controls, named as the program names them.
    struct Controls {
        QGroupBox* frmCerceve = nullptr;
        QTreeWidget* lstTablo = nullptr;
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
        QTimer* timOtoYedek = nullptr;

        QWidget* picFrame = nullptr;
        QFrame* Etiket2 = nullptr;  // the separator Etiket(2)
        QCheckBox* chkFrame = nullptr;
        QTreeWidget* lstDosya = nullptr;
        QPushButton* cmdDosyaEkle = nullptr;
        QPushButton* cmdKaldir = nullptr;
        QPushButton* cmdLogDosyasi = nullptr;
        QPushButton* cmdYedekleme = nullptr;
        QPushButton* cmdKapat = nullptr;
        QPushButton* cmdProgramdanCik = nullptr;

        QLabel* GifOynatici = nullptr;
        QProgressBar* Progress = nullptr;
        QLabel* statusPanel[5] = {};  // 1 last backup, 2 date, 3 time, 4 CAPS, 5 NUM

        QMenu* mnuDosya = nullptr;
        QMenu* mnuIslemler = nullptr;
        QMenu* mnuHakkinda = nullptr;
        QList<QAction*> mnuDos;    // 8 entries, separators included
        QList<QAction*> mnuIslem;  // 4 entries
        QAction* mnuTemas = nullptr;
        QAction* mnuHakCizgi = nullptr;
        QAction* mnuProgHak = nullptr;
    };

    explicit FrmAnaform(QWidget* parent = nullptr);
    ~FrmAnaform() override;

    // frmAnaform Load: the start-up sequence after the single-instance check.
    // Returns false when the program cannot run (the user has been told why).
    bool load();

    const Controls& ui() const { return c_; }
    ActivityLog& activityLog() { return log_; }

    // The status line and the log: every entry carries the status line's text.
    void setDurum(const QString& text);
    QString durum() const;
    void logDosyasinaGirisYap(LogKod kod);

    // Target folder: YedekKoku and the label computed from the drive and date.
    QString yedekKoku() const { return yedekKoku_; }
    QString hedefKlasor() const;  // the target-folder label's text
    void drive1Change();

    QDateTime sonYedekleme() const { return sonYedekleme_; }
    void setSonYedekleme(const QDateTime& t);

    bool runInProgress() const { return runInProgress_; }
    bool exiting() const { return exiting_; }

    // Database (frmanaform_db.cpp): the connection values from the three boxes.
    ConnectionParams baglantiBilgileri() const;

    // Commands (also reached from the menus, the tray and the scheduler).
    void cmdYedeklemeClick();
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
    // Menu routing, restore hand-off and the information windows (frmanaform_menu.cpp).
    QWidget* frmLog() const { return frmLog_; }  // null while closed
    QWidget* frmAbout() const { return frmAbout_; }
    QWidget* frmTemas() const { return frmTemas_; }
    // The failure message box of these commands and the desktop's folder
    // opener; replaceable so tests need no real dialog or file manager.
    std::function<void(const QString& title, const QString& text)> menuMessageBox;
    std::function<bool(const QString& folder)> openFolder;

    // Settings and the extra-file list.
    void ayarlariOku();
    void ayarlariKaydet();
    void listeyiOku();
    bool listeyiKaydet();
    // settings: the open-file dialog of "+ Dosya Ekle" (the chosen path, empty
    // when cancelled) and the way the user is told something without waiting
    // for an answer; both replaceable by tests.
    std::function<QString()> dosyaSec;
    std::function<void(const QString&)> uyariGoster;
    // settings: the password's store (owned by the window); set it before load().
    void setSifreDeposu(CredentialStore* store);
    CredentialStore* sifreDeposu() const { return sifreDeposu_; }
    // settings: true while the stored password is still on its way at start-up.
    bool sifreBekleniyor() const { return sifreBekleniyor_; }

    // The scheduler's tick (timOtoYedek Timer).
    void timOtoYedekTimer();

    // Tray (frmanaform_tray.cpp).
    void trayyoket();
    QSystemTrayIcon* trayIcon() const { return tray_; }
    void setTrayBusy(bool busy);
    // End of start-up: to the tray, or minimized to the task bar where the
    // desktop has no notification area.
    void finishStartup();

signals:
    void runFinished(bool ok);
    void databaseListRead(bool ok);
    // The scheduler decided that a run is due (emitted just before it starts one).
    void autoRunRequested();

protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void buildControls();
    void buildMenus();
    void buildStatusBar();
    void refreshClockPanels();
    void sldSecenekClick();
    void chkFrameClick();
    void applyLayout(bool databaseOn);
    void setBusy(bool busy);

    Controls c_;
    ActivityLog log_;
    QList<Drive> drives_;
    QString yedekKoku_;
    QDateTime sonYedekleme_;
    int pendingListeSirasi_ = 0;  // row to reselect once the database list arrives
    bool runInProgress_ = false;
    bool exiting_ = false;
    bool loaded_ = false;
    QSize fullSize_;
    // tray and scheduler
    QSystemTrayIcon* tray_ = nullptr;
    QTimer* trayWatch_ = nullptr;  // waits for a notification area to appear
    bool trayBusy_ = false;
    QDate pickerDay_;              // the day the date picker last followed
    QString lastGoodTime_ = QStringLiteral("19:00");
    void ensureTrayIcon();
    void trayActivated(int reason);
    void txtYedeklemeSaatiEdited();
    QMovie* busyMovie_ = nullptr;
    QObject* run_ = nullptr;      // the backup run in progress, if any
    // backup run: why the last run failed, shown under the file list
    QLabel* runReason_ = nullptr;
    void showRunReason(const QString& reason);
    void startBusyAnimation();
    void stopBusyAnimation();
    QObject* dbWork_ = nullptr;   // a database-list reading in progress, if any
    QPointer<QWidget> frmLog_;
    QPointer<QWidget> frmAbout_;
    QPointer<QWidget> frmTemas_;
    // settings, the extra-file list and the password
    CredentialStore* sifreDeposu_ = nullptr;
    bool listeYuklendi_ = false;     // the list is saved only once it has been read
    bool sifreBekleniyor_ = false;   // the start-up read of the password is in flight
    int sifreOkumaNo_ = 0;           // tells a late answer from the current one
    int sifreYaziliyor_ = 0;         // password writes in flight
    bool sifreUyarildi_ = false;     // "no store here" is said once per run
    std::optional<QString> depodakiSifre_;  // what the store holds, when known
    QList<std::function<void()>> sifreSonrasi_;  // waits for the start-up password
    void sifreyiOku(bool ilkAcilis);
    void sifreOkundu(int no, int sonuc, const QString& sifre);
    void sifreyiKaydet(const QString& sifre, bool herHalde = false);
    void sifreDeposuYok();
    void sifreHazirOlunca(std::function<void()> f);
    void sifreYazimlariniBekle();
};

}  // namespace morvane
