// AyarlariOku and AyarlariKaydet: the user's values between the settings
// store and the controls; and the extra-file list with its file.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTreeWidget>

#include "common/clock.h"
#include "common/paths.h"
#include "common/texts.h"
#include "log/detaillog.h"
#include "platform/traits.h"
#include "settings/keychainstore.h"
#include "settings/listfile.h"
#include "settings/passwordkeeper.h"
#include "settings/settingsstore.h"
#include "shell/databaselist.h"
#include "shell/frmanaform.h"

namespace morvane {

namespace {

QList<ListeKaydi> satirlar(const QTreeWidget* lst) {
    QList<ListeKaydi> rows;
    rows.reserve(lst->topLevelItemCount());
    for (int i = 0; i < lst->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* it = lst->topLevelItem(i);
        rows.push_back({it->text(0), it->text(1), it->text(2)});
    }
    return rows;
}

void satirEkle(QTreeWidget* lst, const ListeKaydi& k) {
    lst->addTopLevelItem(new QTreeWidgetItem(QStringList{k.dosyaAdi, k.dosyaYolu, k.boyutu}));
}

QString listeYolu() {
    return programFolder() + listeDosyaAdi();
}

// Every key the window saves except the password and "En Son Yedekleme", in
// the order they are saved.
void ayarlariYaz(SettingsStore& s, const FrmAnaform::Controls& c, int seciliSira) {
    s.setValue(ayarkey::HedefSurucu, c.Drive1->currentText());
    s.setValue(ayarkey::BackupPeriyodu, QString::number(c.sldSecenek->value()));
    // No selected row, no index to store: the stored one stays.
    if (seciliSira > 0) s.setValue(ayarkey::ListeSirasi, QString::number(seciliSira));
    s.setValue(ayarkey::YedeklemeSaati, c.txtYedeklemeSaati->text());
    s.setValue(ayarkey::ServerAdi, c.txtServer->text());
    s.setValue(ayarkey::KullaniciAdi, c.txtKullanici->text());
    s.remove(ayarkey::Sifre);  // never in the clear
    s.setValue(ayarkey::Databaselemi,
               c.chkFrame->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
}

bool yazildi(SettingsStore& s) {
    if (s.sync()) return true;
    logDetail(QStringLiteral("Ayarlar kaydedilemedi: %1").arg(s.location()));
    return false;
}

}  // namespace

void FrmAnaform::AyarlariOku() {
    SettingsStore s;

    // The first start is known only by an empty server name.
    const bool ilkAcilis = s.text(ayarkey::ServerAdi).isEmpty();
    if (ilkAcilis) {
        const QDateTime t = morvane::now();
        sonYedekleme_ = t;
        s.setValue(ayarkey::EnSonYedekleme, generalDateTime(t));
        // The controls still hold their design values. The list file is left
        // alone: it has not been read yet, and writing the empty list here
        // would wipe a list kept in the program folder.
        ayarlariYaz(s, c_, 0);
        yazildi(s);
    }

    // A drive that is not there now leaves the current one.
    const int surucu = c_.Drive1->findText(s.text(ayarkey::HedefSurucu), Qt::MatchExactly);
    if (surucu >= 0) c_.Drive1->setCurrentIndex(surucu);

    const QDateTime son = parseGeneralDateTime(s.text(ayarkey::EnSonYedekleme));
    setSonYedekleme(son.isValid() ? son : sonYedekleme_);

    // A value that is not a whole number in the slider's range leaves it as it was.
    if (const auto v = s.value(ayarkey::BackupPeriyodu)) c_.sldSecenek->setValue(v->toInt());
    sldSecenekClick();

    c_.txtYedeklemeSaati->setText(s.text(ayarkey::YedeklemeSaati));
    c_.txtServer->setText(s.text(ayarkey::ServerAdi));
    c_.txtKullanici->setText(s.text(ayarkey::KullaniciAdi));
    if (!password_->store())
        password_->setStore(new KeychainCredentialStore(PasswordKeeper::serviceName()));
    password_->start(ilkAcilis);

    // Only 0 and 1 mean anything to the switch; other values leave it.
    if (const auto v = s.value(ayarkey::Databaselemi)) c_.chkFrame->setChecked(v->toInt() == 1);

    ListeyiOku();

    // Start-up reselects this row once the database list has arrived.
    if (const auto sira = s.value(ayarkey::ListeSirasi)) databases_->restoreRowOnce(sira->toInt());
}

void FrmAnaform::AyarlariKaydet() {
    {
        SettingsStore s;
        ayarlariYaz(s, c_, databases_->selectedRow());
        yazildi(s);
    }
    password_->save(c_.txtSifre->text());
    if (listeYuklendi_) ListeyiKaydet();
}

// ---- the extra-file list -----------------------------------------------------

void FrmAnaform::ListeyiOku() {
    c_.lstDosya->clear();
    bool ok = true;
    const QList<ListeKaydi> rows = readListFile(listeYolu(), &ok);
    if (!ok) logDetail(QStringLiteral("Dosya listesi okunamadı: %1").arg(listeYolu()));
    for (const ListeKaydi& k : rows) satirEkle(c_.lstDosya, k);
    listeYuklendi_ = true;
}

bool FrmAnaform::ListeyiKaydet() {
    QString why;
    if (writeListFile(listeYolu(), satirlar(c_.lstDosya), &why)) return true;
    logDetail(QStringLiteral("Dosya listesi kaydedilemedi: %1 (%2)").arg(listeYolu(), why));
    return false;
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
    const QString neden = listeyeEklenemez(satirlar(c_.lstDosya), ad, yol);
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
