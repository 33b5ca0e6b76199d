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
#include <QSlider>
#include <QSpinBox>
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

// Why the settings could not be written (logged); empty when they were.
QString yazilamadi(SettingsStore& s) {
    if (s.sync()) return {};
    const QString why = s.writeProblem();
    logDetail(why);
    return why;
}

}  // namespace

// Every key the window saves except the password and "En Son Yedekleme", in
// the order they are saved. A stored value that could not be read stays as
// it was until the user changes its control: the fallback the control shows
// is never written over it.
void FrmAnaform::ayarlariYaz(SettingsStore& s) const {
    auto put = [&](const SettingKey& key, const QString& value) {
        const auto it = okunamayan_.constFind(key.name);
        if (it != okunamayan_.constEnd() && *it == value) return;
        s.setValue(key, value);
    };
    put(ayarkey::HedefSurucu, c_.Drive1->currentText());
    put(ayarkey::BackupPeriyodu, QString::number(c_.sldSecenek->value()));
    // No selected row, no index to store: the stored one stays.
    if (const int sira = databases_->selectedRow(); sira > 0)
        put(ayarkey::ListeSirasi, QString::number(sira));
    if (!databases_->chosenName().isEmpty())
        put(ayarkey::SeciliDatabase, databases_->chosenName());
    put(ayarkey::YedeklemeSaati, c_.txtYedeklemeSaati->text());
    put(ayarkey::SaklamaSuresi, QString::number(c_.retentionDays->value()));
    put(ayarkey::ServerAdi, c_.txtServer->text());
    put(ayarkey::KullaniciAdi, c_.txtKullanici->text());
    s.remove(ayarkey::Sifre);  // never in the clear
    put(ayarkey::Databaselemi, c_.chkFrame->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
}

void FrmAnaform::AyarlariOku() {
    SettingsStore s;
    okunamayan_.clear();
    QStringList sorunlar;  // the keys whose stored value means nothing
    // Reads one key; a value that is there but means nothing is reported and
    // `shown` is what the control keeps instead.
    auto oku = [&](const SettingKey& key, const QString& shown) -> std::optional<QString> {
        if (const auto v = s.value(key)) return v;
        if (s.contains(key)) {
            sorunlar << key.name;
            okunamayan_.insert(key.name, shown);
            logDetail(QStringLiteral("Ayar okunamadı: \"%1\" = \"%2\"; yerine \"%3\" kullanılıyor.")
                          .arg(key.name, s.text(key), shown));
        }
        return std::nullopt;
    };

    // The first start is known by the settings never having been written. An
    // empty or odd value is not a first start: nothing the user stored is
    // reset because one value could not be read.
    const bool ilkAcilis = !s.contains(ayarkey::ServerAdi);
    if (ilkAcilis) {
        const QDateTime t = morvane::now();
        sonYedekleme_ = t;
        s.setValue(ayarkey::EnSonYedekleme, generalDateTime(t));
        // The controls still hold their design values. The list file is left
        // alone: it has not been read yet, and writing the empty list here
        // would wipe a list kept in the program folder.
        ayarlariYaz(s);
        if (const QString why = yazilamadi(s); !why.isEmpty()) showReason(why);
    }

    // A drive that is not there now stays the choice: the list shows it, and
    // a run fails naming it until it is back.
    const QString surucu = s.text(ayarkey::HedefSurucu);
    if (!surucu.isEmpty()) {
        int at = c_.Drive1->findText(surucu, Qt::MatchExactly);
        if (at < 0 || at >= drives_.size()) {
            // A folder of the user's choice that is there, or a drive that is not.
            at = addDrive(storedDrive(surucu));
            if (!drives_[at].present)
                logDetail(QStringLiteral("Hedef sürücü şu anda yok: %1; seçim korunuyor.").arg(surucu));
        }
        c_.Drive1->setCurrentIndex(at);
    }

    // Unknown counts as due: the next run happens at the set time and says so.
    if (const auto son = oku(ayarkey::EnSonYedekleme, QString()))
        setSonYedekleme(parseGeneralDateTime(*son));
    else
        setSonYedekleme(ilkAcilis ? sonYedekleme_ : QDateTime());

    if (const auto v = oku(ayarkey::BackupPeriyodu, QString::number(c_.sldSecenek->value())))
        c_.sldSecenek->setValue(v->toInt());
    sldSecenekClick();

    if (const auto v = oku(ayarkey::YedeklemeSaati, c_.txtYedeklemeSaati->text()))
        c_.txtYedeklemeSaati->setText(*normalizeTime(*v));
    if (const auto v = oku(ayarkey::SaklamaSuresi, QString::number(c_.retentionDays->value())))
        c_.retentionDays->setValue(v->toInt());
    if (const auto v = oku(ayarkey::ServerAdi, c_.txtServer->text())) c_.txtServer->setText(*v);
    c_.txtKullanici->setText(s.text(ayarkey::KullaniciAdi));
    if (!password_->store())
        password_->setStore(new KeychainCredentialStore(PasswordKeeper::serviceName()));
    password_->start();

    if (const auto v = oku(ayarkey::Databaselemi, QString::number(int(c_.chkFrame->isChecked()))))
        c_.chkFrame->setChecked(v->toInt() == 1);

    ListeyiOku();

    // The database a run backs up, by name; the row number only for an older
    // copy's settings that have no name.
    if (const auto ad = oku(ayarkey::SeciliDatabase, QString()))
        databases_->setChosenName(*ad);
    else if (const auto sira = oku(ayarkey::ListeSirasi, QString()))
        databases_->restoreRowOnce(sira->toInt());

    if (!sorunlar.isEmpty()) {
        setDurum(QStringLiteral("AYAR OKUNAMADI: ") + sorunlar.join(QStringLiteral(", ")));
        showReason(QStringLiteral("Şu ayarların kayıtlı değeri okunamadı; yerlerine varsayılan "
                                  "değerler kullanılıyor: %1. Ayrıntılar günlükte.")
                       .arg(sorunlar.join(QStringLiteral(", "))));
    }
}

void FrmAnaform::AyarlariKaydet() {
    // What could not be written is told where the user looks, not only in the log.
    QStringList sorunlar;
    {
        SettingsStore s;
        ayarlariYaz(s);
        if (const QString why = yazilamadi(s); !why.isEmpty()) sorunlar << why;
    }
    password_->save(c_.txtSifre->text());
    QString listeSorunu;
    if (listeYuklendi_ && !ListeyiKaydet(&listeSorunu)) sorunlar << listeSorunu;
    if (!sorunlar.isEmpty()) showReason(sorunlar.join(QLatin1Char(' ')));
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

bool FrmAnaform::ListeyiKaydet(QString* sorun) {
    QString why;
    if (writeListFile(listeYolu(), satirlar(c_.lstDosya), &why)) return true;
    logDetail(QStringLiteral("Dosya listesi kaydedilemedi: %1 (%2)").arg(listeYolu(), why));
    if (sorun)
        *sorun = QStringLiteral("Program klasörünün yazılabilir olduğunu denetleyin: dosya "
                                "listesi kaydedilemedi (%1: %2).")
                     .arg(QDir::toNativeSeparators(listeYolu()), why);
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
