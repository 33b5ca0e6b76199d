#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSlider>
#include <QTimer>
#include <QTreeWidget>

#include "common/clock.h"
#include "common/paths.h"
#include "common/texts.h"
#include "settings/credentialstore.h"
#include "settings/keychainstore.h"
#include "settings/listfile.h"
#include "settings/settingsstore.h"
#include "platform/traits.h"
#include "shell/frmanaform.h"

namespace morvane {

namespace {

// The password's entry in the credential store, under the application's name.
const QString kSifreServisi = QStringLiteral("Morvane Backup");
const QString kSifreAnahtari = QStringLiteral("Sifre");

// A store that does not answer (a keyring waiting for an unlock prompt nobody
// sees) must not hold up the database list for long.
constexpr int kSifreOkumaSuresiMs = 8000;
// Exit waits this long at most for a password write to land.
constexpr int kSifreYazmaSuresiMs = 5000;

const QString kSifreSaklanamiyor = QStringLiteral(
    "Şifre bu bilgisayarda güvenli olarak saklanamıyor. Şifre yalnızca program açık kaldığı "
    "sürece hatırlanacak; program yeniden başladığında şifreyi yeniden yazmanız gerekecek.");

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
void ayarlariYaz(SettingsStore& s, const FrmAnaform::Controls& c) {
    s.setValue(ayarkey::HedefSurucu, c.Drive1->currentText());
    s.setValue(ayarkey::BackupPeriyodu, QString::number(c.sldSecenek->value()));
    // No selected row, no index to store: the stored one stays.
    const QList<QTreeWidgetItem*> secili = c.lstTablo->selectedItems();
    if (!secili.isEmpty())
        s.setValue(ayarkey::ListeSirasi,
                   QString::number(c.lstTablo->indexOfTopLevelItem(secili.first()) + 1));
    s.setValue(ayarkey::YedeklemeSaati, c.txtYedeklemeSaati->text());
    s.setValue(ayarkey::ServerAdi, c.txtServer->text());
    s.setValue(ayarkey::KullaniciAdi, c.txtKullanici->text());
    s.remove(ayarkey::Sifre);  // never in the clear
    s.setValue(ayarkey::Databaselemi,
               c.chkFrame->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
}

}  // namespace

void FrmAnaform::setSifreDeposu(CredentialStore* store) {
    if (sifreDeposu_ && sifreDeposu_ != store) sifreDeposu_->deleteLater();
    sifreDeposu_ = store;
    if (store) store->setParent(this);
}

// ---- reading and saving the settings -----------------------------------------

void FrmAnaform::ayarlariOku() {
    SettingsStore s;

    // The first start is known only by an empty server name.
    const bool ilkAcilis = s.value(ayarkey::ServerAdi).isEmpty();
    if (ilkAcilis) {
        const QDateTime t = morvane::now();
        sonYedekleme_ = t;
        s.setValue(ayarkey::EnSonYedekleme, generalDateTime(t));
        // The controls still hold their design values. The list file is left
        // alone: it has not been read yet, and writing the empty list here
        // would wipe a list kept in the program folder.
        ayarlariYaz(s, c_);
        s.sync();
    }

    // A drive that is not there now leaves the current one.
    const int surucu = c_.Drive1->findText(s.value(ayarkey::HedefSurucu), Qt::MatchExactly);
    if (surucu >= 0) c_.Drive1->setCurrentIndex(surucu);

    const QDateTime son = parseGeneralDateTime(s.value(ayarkey::EnSonYedekleme));
    setSonYedekleme(son.isValid() ? son : sonYedekleme_);

    // A value that is not a whole number in the slider's range leaves it as it was.
    if (const auto v = settingToInt(s.value(ayarkey::BackupPeriyodu));
        v && *v >= c_.sldSecenek->minimum() && *v <= c_.sldSecenek->maximum())
        c_.sldSecenek->setValue(*v);
    sldSecenekClick();

    c_.txtYedeklemeSaati->setText(s.value(ayarkey::YedeklemeSaati));
    c_.txtServer->setText(s.value(ayarkey::ServerAdi));
    c_.txtKullanici->setText(s.value(ayarkey::KullaniciAdi));
    sifreyiOku(ilkAcilis);

    // Only 0 and 1 mean anything to the switch; other values leave it.
    if (const auto v = settingToInt(s.value(ayarkey::Databaselemi)); v && (*v == 0 || *v == 1))
        c_.chkFrame->setChecked(*v == 1);

    listeyiOku();

    // Start-up reselects this row once the database list has arrived; 0 selects nothing.
    const auto sira = settingToInt(s.value(ayarkey::ListeSirasi));
    pendingListeSirasi_ = sira && *sira > 0 ? *sira : 0;
}

void FrmAnaform::ayarlariKaydet() {
    {
        SettingsStore s;
        ayarlariYaz(s, c_);
        if (!s.sync()) qWarning("settings: could not be written to %s", qPrintable(s.location()));
    }
    // A password the store has not handed over yet is not overwritten with
    // the empty box.
    if (!sifreBekleniyor_) sifreyiKaydet(c_.txtSifre->text());
    if (listeYuklendi_) listeyiKaydet();
    // The process ends right after the exit's save: the password must have
    // reached the store by then.
    if (exiting_) sifreYazimlariniBekle();
}

// ---- the password ------------------------------------------------------------

void FrmAnaform::sifreyiOku(bool ilkAcilis) {
    if (!sifreDeposu_) setSifreDeposu(new KeychainCredentialStore(kSifreServisi));
    SettingsStore s;
    const bool duzSifre = s.contains(ayarkey::Sifre);
    const QString eski = s.value(ayarkey::Sifre);
    if (duzSifre) {
        s.remove(ayarkey::Sifre);
        s.sync();
    }
    if (ilkAcilis) {
        // A first start returns every value to its design default, the password too.
        c_.txtSifre->clear();
        sifreyiKaydet(QString(), true);
        return;
    }
    if (duzSifre) {
        // An older installation kept the password in the settings: it moves
        // into the credential store and out of the settings.
        c_.txtSifre->setText(eski);
        sifreyiKaydet(eski);
        return;
    }
    sifreBekleniyor_ = true;
    const int no = ++sifreOkumaNo_;
    sifreDeposu_->read(kSifreAnahtari, [this, no](CredentialStore::Result r, const QString& sifre) {
        sifreOkundu(no, int(r), sifre);
    });
    QTimer::singleShot(kSifreOkumaSuresiMs, this, [this, no] {
        if (no == sifreOkumaNo_ && sifreBekleniyor_)
            sifreOkundu(no, int(CredentialStore::Result::Unavailable), {});
    });
}

void FrmAnaform::sifreOkundu(int no, int sonuc, const QString& sifre) {
    if (no != sifreOkumaNo_ || !sifreBekleniyor_) return;  // a late answer after the time-out
    sifreBekleniyor_ = false;
    switch (CredentialStore::Result(sonuc)) {
        case CredentialStore::Result::Ok:
            depodakiSifre_ = sifre;
            // What the user typed meanwhile wins over the stored value.
            if (!c_.txtSifre->isModified()) c_.txtSifre->setText(sifre);
            break;
        case CredentialStore::Result::NotFound:
            depodakiSifre_ = QString();
            break;
        case CredentialStore::Result::Unavailable:
            // Unknown: an empty box must not erase what might be stored.
            depodakiSifre_.reset();
            break;
    }
    const auto bekleyenler = std::exchange(sifreSonrasi_, {});
    for (const auto& f : bekleyenler) f();
}

void FrmAnaform::sifreHazirOlunca(std::function<void()> f) {
    if (sifreBekleniyor_)
        sifreSonrasi_.push_back(std::move(f));
    else
        f();
}

void FrmAnaform::sifreyiKaydet(const QString& sifre, bool herHalde) {
    if (!sifreDeposu_) return;
    if (!herHalde) {
        if (depodakiSifre_ && *depodakiSifre_ == sifre) return;  // nothing new
        if (!depodakiSifre_ && sifre.isEmpty()) return;  // store unknown: keep what it may hold
    }
    depodakiSifre_ = sifre;
    ++sifreYaziliyor_;
    sifreDeposu_->write(kSifreAnahtari, sifre, [this, sifre](CredentialStore::Result r) {
        --sifreYaziliyor_;
        if (r != CredentialStore::Result::Ok) {
            depodakiSifre_.reset();
            if (!sifre.isEmpty()) sifreDeposuYok();
        }
    });
}

void FrmAnaform::sifreDeposuYok() {
    if (sifreUyarildi_ || exiting_) return;
    sifreUyarildi_ = true;
    if (uyariGoster) {
        uyariGoster(kSifreSaklanamiyor);
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), kSifreSaklanamiyor,
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

void FrmAnaform::sifreYazimlariniBekle() {
    if (sifreYaziliyor_ == 0) return;
    // Bounded: a store that never answers cannot keep the program from ending.
    c_.timOtoYedek->stop();
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(20);
    connect(&poll, &QTimer::timeout, &loop, [&] {
        if (sifreYaziliyor_ == 0) loop.quit();
    });
    QTimer::singleShot(kSifreYazmaSuresiMs, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// ---- the extra-file list -----------------------------------------------------

void FrmAnaform::listeyiOku() {
    c_.lstDosya->clear();
    bool ok = true;
    const QList<ListeKaydi> rows = readListFile(listeYolu(), &ok);
    if (!ok) qWarning("extra-file list: %s could not be read", qPrintable(listeYolu()));
    for (const ListeKaydi& k : rows) satirEkle(c_.lstDosya, k);
    listeYuklendi_ = true;
}

bool FrmAnaform::listeyiKaydet() {
    QString why;
    if (writeListFile(listeYolu(), satirlar(c_.lstDosya), &why)) return true;
    qWarning("extra-file list: %s not saved: %s", qPrintable(listeYolu()), qPrintable(why));
    return false;
}

void FrmAnaform::cmdDosyaEkleClick() {
    const QString secilen =
        dosyaSec ? dosyaSec()
                 : QFileDialog::getOpenFileName(this, QString(), QString(),
                                                platform::allFilesFilter());
    if (secilen.isEmpty()) return;  // cancelled
    const QFileInfo fi(secilen);
    if (!fi.isFile()) return;  // gone meanwhile, or not a file: nothing to add
    const QString ad = fi.fileName();
    const QString yol = QDir::toNativeSeparators(fi.absoluteFilePath());
    const QString neden = listeyeEklenemez(satirlar(c_.lstDosya), ad, yol);
    if (!neden.isNull()) {
        if (uyariGoster) {
            uyariGoster(neden);
        } else {
            auto* box =
                new QMessageBox(QMessageBox::Warning, windowTitle(), neden, QMessageBox::Ok, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        }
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
