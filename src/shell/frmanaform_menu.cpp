// Menu routing, the restore hand-off, the target folder and the three
// modeless windows (log viewer, About, contact).
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QTreeWidget>
#include <QUrl>

#include "backup/restore.h"
#include "dialogs/frmabout.h"
#include "dialogs/frmtemas.h"
#include "log/frmlog.h"
#include "shell/frmanaform.h"

namespace morvane {

namespace {

// A second request brings the open window forward instead of opening another.
bool raiseIfOpen(QWidget* w) {
    if (!w) return false;
    if (w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->show();
    w->raise();
    w->activateWindow();
    return true;
}

}  // namespace

void FrmAnaform::mnuDosClick(int index) {
    switch (index) {
        case 0:
            cmdYedeklemeClick();
            break;
        case 1:
            cmdGeriYukleClick();
            break;
        case 3:
            cmdHedefDizinClick();
            break;
        case 4:
            cmdLogDosyasiClick();
            break;
        case 6:
            cmdKapatClick();
            break;
        case 7:
            cmdProgramdanCikClick();
            break;
        default:
            break;  // separators and unknown entries do nothing
    }
}

void FrmAnaform::mnuIslemClick(int index) {
    switch (index) {
        case 0:
            cmdDosyaEkleClick();
            break;
        case 1:
            cmdKaldirClick();
            break;
        case 3:
            cmdTabloTazeleClick();
            break;
        default:
            break;
    }
}

void FrmAnaform::cmdGeriYukleClick() {
    QStringList databases;
    for (int i = 0; i < c_.lstTablo->topLevelItemCount(); ++i)
        databases << c_.lstTablo->topLevelItem(i)->text(0);
    const RestoreResult r =
        startRestore(databases, c_.txtKullanici->text(), c_.txtSifre->text(), c_.txtServer->text());
    if (r.started) return;
    if (menuMessageBox) {
        menuMessageBox(QStringLiteral("HATA"), r.error);
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("HATA"), r.error,
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void FrmAnaform::cmdHedefDizinClick() {
    // The dated folder is made by the first backup of the day; until then the
    // nearest folder above it that exists is the useful one to show.
    const QString target = QDir::cleanPath(QDir::fromNativeSeparators(hedefKlasor()));
    QString folder = target;
    while (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
        const QString up = QFileInfo(folder).path();
        if (up == folder) break;
        folder = up;
    }
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        setDurum(QStringLiteral("HEDEF KLASÖR BULUNAMADI"));
        return;
    }
    const bool opened =
        openFolder ? openFolder(folder) : QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    if (!opened)
        setDurum(QStringLiteral("KLASÖR AÇILAMADI: ") + QDir::toNativeSeparators(folder));
    else if (folder != target)
        setDurum(QStringLiteral("HEDEF KLASÖR HENÜZ YOK, ÜST KLASÖR AÇILDI: ") +
                 QDir::toNativeSeparators(folder));
}

void FrmAnaform::cmdLogDosyasiClick() {
    if (raiseIfOpen(frmLog_)) return;
    auto* w = new FrmLog(log_, this);
    frmLog_ = w;
    w->load();
    w->showMaximized();
    w->raise();
    w->activateWindow();
}

void FrmAnaform::showTemas() {
    if (raiseIfOpen(frmTemas_)) return;
    auto* w = new FrmTemas(this);
    frmTemas_ = w;
    w->show();
    w->raise();
    w->activateWindow();
}

void FrmAnaform::showAbout() {
    if (raiseIfOpen(frmAbout_)) return;
    auto* w = new FrmAbout(this);
    frmAbout_ = w;
    w->show();
    w->raise();
    w->activateWindow();
}

}  // namespace morvane
