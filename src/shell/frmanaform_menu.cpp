// Menu routing, the restore hand-off, the target folder and the three
// modeless windows (log viewer, About, contact).
#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTreeWidget>
#include <QUrl>

#include "dialogs/frmabout.h"
#include "dialogs/frmtemas.h"
#include "log/frmlog.h"
#include "restore/handoff.h"
#include "shell/databaselist.h"
#include "shell/frmanaform.h"
#include "shell/menus.h"

namespace morvane {

namespace {

// A second request brings the open window forward instead of opening another.
bool raiseIfOpen(QWidget* w) {
    // Returns false on null so the caller builds a new window. Clearing only the minimized bit
    // keeps any other state, such as maximized, that the window had before it was minimized.
    if (!w) return false;
    if (w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->show();
    w->raise();
    w->activateWindow();
    return true;
}

}  // namespace

// Builds the three menus. The Dosya and İşlemler entries are kept in the arrays c_.mnuDos and
// c_.mnuIslem, whose indexes other methods use. mnuDosClick and mnuIslemClick route by those
// indexes, showRunControls uses mnuDos[0], and followRemoteTarget uses mnuIslem[7].
void FrmAnaform::buildMenus() {
    c_.mnuDosya = menuBar()->addMenu(QStringLiteral("Dosya"));
    c_.mnuDosya->setObjectName(QStringLiteral("mnuDosya"));
    c_.mnuDos = fillMenu(c_.mnuDosya, QStringLiteral("mnuDos"),
                         {
                             {QStringLiteral("&Yedekleme İşlemini Başlat (Backup)"),
                              [this] { cmdYedeklemeClick(); }},
                             {QStringLiteral("Dosyadan Geri Yükle (Restore)"),
                              [this] { cmdGeriYukleClick(); }},
                             {QStringLiteral("-"), {}},
                             {QStringLiteral("Hedef Klasörü Aç"), [this] { cmdHedefDizinClick(); }},
                             {QStringLiteral("Log Günlük Dosyası"), [this] { cmdLogDosyasiClick(); }},
                             {QStringLiteral("-"), {}},
                             {QStringLiteral("Minimize Et (Taskbara İndir)"),
                              [this] { cmdKapatClick(); }},
                             {QStringLiteral("Programdan Çık"), [this] { cmdProgramdanCikClick(); }},
                         });
    // Not one of mnuDos: that array keeps its entries and their numbers.
    c_.mnuDurdur = new QAction(QStringLiteral("Yedeklemeyi &Durdur"), c_.mnuDosya);
    c_.mnuDurdur->setObjectName(QStringLiteral("mnuDurdur"));
    // Hidden until a run starts; showRunControls shows it, enables it and hides it again with the
    // backup controls.
    c_.mnuDurdur->setVisible(false);
    // insertAction puts the stop entry before mnuDos[1], the restore entry, so it sits directly
    // under the backup entry. The Dosya list must therefore keep at least two entries.
    c_.mnuDosya->insertAction(c_.mnuDos[1], c_.mnuDurdur);
    connect(c_.mnuDurdur, &QAction::triggered, this, &FrmAnaform::cmdDurdurClick);
    c_.mnuIslemler = menuBar()->addMenu(QStringLiteral("İşlemler"));
    c_.mnuIslemler->setObjectName(QStringLiteral("mnuIslemler"));
    // Counting the "-" entries, index 7 of this list is the remote-secret entry, which
    // followRemoteTarget enables or disables. Inserting or reordering entries here moves that
    // index.
    c_.mnuIslem = fillMenu(
        c_.mnuIslemler, QStringLiteral("mnuIslem"),
        {
            {QStringLiteral("Dosya Ekle"), [this] { cmdDosyaEkleClick(); }},
            {QStringLiteral("Dosya Kaldır"), [this] { cmdKaldirClick(); }},
            {QStringLiteral("-"), {}},
            {QStringLiteral("Mevcut Tabloları Göster"), [this] { cmdTabloTazeleClick(); }},
            {QStringLiteral("-"), {}},
            {QStringLiteral("Şifreleme Anahtarı Oluştur..."), [this] { createEncryptionKey(); }},
            {QStringLiteral("Uzak Sunucunun Anahtarını Doğrula..."),
             [this] { checkRemoteHostKey(true); }},
            {QStringLiteral("Uzak Kopyanın Şifresini Gir..."), [this] { askRemoteSecret(); }},
        });
    // The copy's secret has a meaning only while there is a copy; the
    // setting may change outside the window, so it is looked at each time.
    connect(c_.mnuIslemler, &QMenu::aboutToShow, this, &FrmAnaform::followRemoteTarget);
    c_.mnuHakkinda = menuBar()->addMenu(QStringLiteral("Hakkında"));
    c_.mnuHakkinda->setObjectName(QStringLiteral("mnuHakkinda"));
    c_.mnuTemas = c_.mnuHakkinda->addAction(QStringLiteral("Bizimle Temas Adresleri"));
    c_.mnuTemas->setObjectName(QStringLiteral("mnuTemas"));
    c_.mnuHakCizgi = c_.mnuHakkinda->addSeparator();
    c_.mnuHakCizgi->setObjectName(QStringLiteral("mnuHakCizgi"));
    c_.mnuProgHak = c_.mnuHakkinda->addAction(QStringLiteral("Program Hakkında"));
    c_.mnuProgHak->setObjectName(QStringLiteral("mnuProgHak"));
    connect(c_.mnuTemas, &QAction::triggered, this, &FrmAnaform::showTemas);
    connect(c_.mnuProgHak, &QAction::triggered, this, &FrmAnaform::showAbout);
}

// The index counts positions in c_.mnuDos as built in buildMenus.
void FrmAnaform::mnuDosClick(int index) {
    clickEntry(c_.mnuDos, index);
}

void FrmAnaform::mnuIslemClick(int index) {
    clickEntry(c_.mnuIslem, index);
}

// When the menuMessageBox hook is set, it takes the message instead of a box. Otherwise the box is
// window-modal and opened without blocking, so the caller returns at once. WA_DeleteOnClose frees
// the box when it is dismissed.
void FrmAnaform::showError(const QString& title, const QString& text) {
    if (menuMessageBox) {
        menuMessageBox(title, text);
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Critical, title, text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// The restore gets the database names of the current list and the login fields as typed. Only a
// failure to start is reported here.
void FrmAnaform::cmdGeriYukleClick() {
    const RestoreResult r = startRestore(databases_->names(), c_.txtKullanici->text(),
                                         c_.txtSifre->text(), c_.txtServer->text());
    if (!r.started) showError(QStringLiteral("HATA"), r.error);
}

// Shows the deepest existing folder on the backup path. For example, if the target is /yedek/gun
// and gun does not exist yet, /yedek opens.
void FrmAnaform::cmdHedefDizinClick() {
    // The dated folder is made by the first backup of the day; until then the
    // nearest folder above it that exists is the useful one to show.
    const QString target = QDir::cleanPath(QDir::fromNativeSeparators(hedefKlasor()));
    QString folder = target;
    while (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
        const QString up = QFileInfo(folder).path();
        // path() stops changing at a root, or at "." for a relative name, so the loop ends even
        // when no folder on the path exists.
        if (up == folder) break;
        folder = up;
    }
    // The loop can stop on a path that is still not a folder, or start from an empty target. Both
    // cases leave nothing to open.
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        setDurum(QStringLiteral("HEDEF KLASÖR BULUNAMADI"));
        return;
    }
    // The openFolder hook, when set, opens the folder in place of the desktop service.
    const bool opened =
        openFolder ? openFolder(folder) : QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    // On success the status line changes only when a parent folder was opened in place of the
    // target.
    if (!opened)
        setDurum(QStringLiteral("KLASÖR AÇILAMADI: ") + QDir::toNativeSeparators(folder));
    else if (folder != target)
        setDurum(QStringLiteral("HEDEF KLASÖR HENÜZ YOK, ÜST KLASÖR AÇILDI: ") +
                 QDir::toNativeSeparators(folder));
}

// The log viewer shares log_ and is filled before it is shown, so it opens with the current
// entries.
void FrmAnaform::cmdLogDosyasiClick() {
    if (raiseIfOpen(frmLog_)) return;
    auto* w = new FrmLog(log_, this);
    frmLog_ = w;
    w->load();
    w->show();
    w->raise();
    w->activateWindow();
}

// Same single-window pattern as the log viewer: an open contact window is brought forward, not
// duplicated.
void FrmAnaform::showTemas() {
    if (raiseIfOpen(frmTemas_)) return;
    auto* w = new FrmTemas(this);
    frmTemas_ = w;
    w->show();
    w->raise();
    w->activateWindow();
}

// Same pattern for the About window, tracked in frmAbout_.
void FrmAnaform::showAbout() {
    if (raiseIfOpen(frmAbout_)) return;
    auto* w = new FrmAbout(this);
    frmAbout_ = w;
    w->show();
    w->raise();
    w->activateWindow();
}

}  // namespace morvane
