// AyarlariOku and AyarlariKaydet: the user's values between the settings
// store and the controls; and the extra-file list with its file.
#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QScopedValueRollback>
#include <QSlider>
#include <QSpinBox>
#include <QTreeWidget>

#include "common/clock.h"
#include "common/paths.h"
#include "common/texts.h"
#include "log/detaillog.h"
#include "platform/traits.h"
#include "profile/backupprofile.h"
#include "settings/keychainstore.h"
#include "settings/listfile.h"
#include "settings/passwordkeeper.h"
#include "settings/settingsstore.h"
#include "shell/databaselist.h"
#include "shell/frmanaform.h"

namespace morvane {

namespace {

QList<ListedFile> satirlar(const QTreeWidget* lst) {
    QList<ListedFile> rows;
    rows.reserve(lst->topLevelItemCount());
    for (int i = 0; i < lst->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* it = lst->topLevelItem(i);
        rows.push_back({it->text(0), it->text(1), it->text(2)});
    }
    return rows;
}

void satirEkle(QTreeWidget* lst, const ListedFile& k) {
    lst->addTopLevelItem(new QTreeWidgetItem(QStringList{k.name, k.path, k.size}));
}

}  // namespace

// The profile as the controls hold it now: what a save writes and a run backs up.
BackupProfile FrmAnaform::profile() const {
    BackupProfile p = profile_;
    const int i = c_.Drive1->currentIndex();
    p.target = i >= 0 && i < drives_.size() ? drives_[i] : defaultDrive();
    p.period = c_.sldSecenek->value();
    p.time = c_.txtYedeklemeSaati->text();
    p.keepDays = c_.retentionDays->value();
    p.server = c_.txtServer->text();
    p.login = c_.txtKullanici->text();
    p.databaseOn = c_.chkFrame->isChecked();
    // The databases by name, whether or not the list has been read; the row
    // of the first of them once the list shows it (an older copy's row until
    // a reading names it).
    p.databases = databases_->chosenNames();
    p.allUserDatabases = c_.chkTumDatabaseler->isChecked();
    p.listRow = databases_->firstChosenRow();
    if (p.listRow == 0) p.listRow = databases_->pendingRow();
    p.extras = satirlar(c_.lstDosya);
    p.lastBackup = sonYedekleme_;
    return p;
}

// The controls take the profile's values; nothing is saved meanwhile.
void FrmAnaform::showProfile() {
    const QScopedValueRollback<bool> quiet(showingProfile_, true);
    const BackupProfile& p = profile_;
    // A drive that is not there now stays the choice: the list shows it, and
    // a run fails naming it until it is back.
    int at = c_.Drive1->findText(p.target.text, Qt::MatchExactly);
    if (at < 0 || at >= drives_.size()) {
        at = addDrive(p.target);
        if (!p.target.present)
            logDetail(QStringLiteral("Hedef sürücü şu anda yok: %1; seçim korunuyor.").arg(p.target.text));
    }
    c_.Drive1->setCurrentIndex(at);
    // Unknown counts as due: the next run happens at the set time and says so.
    setSonYedekleme(p.lastBackup);
    c_.sldSecenek->setValue(p.period);
    sldSecenekClick();
    c_.txtYedeklemeSaati->setText(p.time);
    c_.retentionDays->setValue(p.keepDays);
    c_.txtServer->setText(p.server);
    c_.txtKullanici->setText(p.login);
    c_.chkFrame->setChecked(p.databaseOn);
    ListeyiOku();
    c_.chkTumDatabaseler->setChecked(p.allUserDatabases);
    databases_->setAllDatabases(p.allUserDatabases);
    databases_->setChosenNames(p.databases);
    if (p.databases.isEmpty() && p.listRow > 0) databases_->restoreRowOnce(p.listRow);
}

void FrmAnaform::AyarlariOku() {
    profile_ = ProfileStore::load(drives_);
    if (!profile_.present) {
        // A first start: the first-start values and its own time as the last
        // backup. The list file is left alone: it has been read, not
        // written, and an empty list here would wipe one kept in the program folder.
        profile_.lastBackup = morvane::now();
        profile_.present = true;
        QString why;
        if (!ProfileStore::saveFirstStart(profile_, &why)) showReason(why);
    }
    showProfile();
    if (!password_->store())
        password_->setStore(new KeychainCredentialStore(PasswordKeeper::serviceName()));
    password_->start();
    if (!profile_.extrasReadable) logDetail(profile_.extrasProblem);

    if (profile_.unreadable.isEmpty()) return;
    for (const UnreadableSetting& u : profile_.unreadable)
        logDetail(QStringLiteral("Ayar okunamadı: \"%1\" = \"%2\"; yerine \"%3\" kullanılıyor.")
                      .arg(u.key, u.stored, u.shown));
    const QString keys = profile_.unreadableKeys().join(QStringLiteral(", "));
    setDurum(QStringLiteral("AYAR OKUNAMADI: ") + keys);
    showReason(QStringLiteral("Şu ayarların kayıtlı değeri okunamadı; yerlerine varsayılan "
                              "değerler kullanılıyor: %1. Ayrıntılar günlükte.")
                   .arg(keys));
}

void FrmAnaform::AyarlariKaydet() {
    // What could not be written is told where the user looks, not only in the log.
    QStringList sorunlar;
    QString why;
    profile_ = profile();
    if (!ProfileStore::save(profile_, &why)) sorunlar << why;
    password_->save(c_.txtSifre->text());
    if (listeYuklendi_ && !ListeyiKaydet(&why)) sorunlar << why;
    if (!sorunlar.isEmpty()) showReason(sorunlar.join(QLatin1Char(' ')));
}

void FrmAnaform::profileEdited() {
    // Saved as it is made: the command line and the scheduler service read
    // the settings, not this window, and back up what the user sees here.
    if (!loaded_ || showingProfile_ || exiting_) return;
    profile_ = profile();
    QString why;
    if (!ProfileStore::save(profile_, &why)) showReason(why);
}

// ---- the extra-file list -----------------------------------------------------

void FrmAnaform::ListeyiOku() {
    c_.lstDosya->clear();
    for (const ListedFile& k : profile_.extras) satirEkle(c_.lstDosya, k);
    listeYuklendi_ = true;
}

bool FrmAnaform::ListeyiKaydet(QString* sorun) {
    return ProfileStore::saveExtras(satirlar(c_.lstDosya), sorun);
}

void FrmAnaform::cmdDosyaEkleClick() {
    const QString secilen = dosyaSec ? dosyaSec()
                                     : QFileDialog::getOpenFileName(this, QString(), QString(),
                                                                    platform::allFilesFilter());
    if (secilen.isEmpty()) return;  // cancelled
    const QFileInfo fi(secilen);
    if (!fi.isFile()) return;  // gone meanwhile, or not a file: nothing to add
    const QString ad = fi.fileName();
    const QString yol = QDir::toNativeSeparators(fi.absoluteFilePath());
    QList<ListeKaydi> rows;
    for (const ListedFile& f : satirlar(c_.lstDosya)) rows.push_back({f.name, f.path, f.size});
    const QString neden = listeyeEklenemez(rows, ad, yol);
    if (!neden.isNull()) {
        notify(neden);
        return;
    }
    satirEkle(c_.lstDosya, {ad, yol, sizeText(fi.size())});
}

void FrmAnaform::cmdKaldirClick() {
    const QList<QTreeWidgetItem*> secili = c_.lstDosya->selectedItems();
    if (secili.isEmpty()) return;
    delete secili.first();
}

}  // namespace morvane
