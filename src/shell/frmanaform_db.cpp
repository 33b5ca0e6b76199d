#include <QLineEdit>
#include <QTreeWidget>

#include "common/texts.h"
#include "settings/settingsstore.h"
#include "shell/frmanaform.h"

namespace morvane {

namespace {

// The ODBC driver can be chosen in the settings; empty means the platform's first SQL Server
// driver.
const QString kOdbcSurucusu = QStringLiteral("ODBC Surucusu");

// sp_databases reports kilobytes; the list shows whole megabytes, "#,#" + " MB".
QString boyutMetni(const std::optional<qint64>& kb) {
    const qint64 mb = kb ? (*kb + 512) / 1024 : 0;
    return groupedNumber(mb) + QStringLiteral(" MB");
}

}  // namespace

ConnectionParams FrmAnaform::baglantiBilgileri() const {
    ConnectionParams p;
    p.server = c_.txtServer->text();
    p.user = c_.txtKullanici->text();
    p.password = c_.txtSifre->text();
    p.driver = SettingsStore().value(kOdbcSurucusu).trimmed();
    return p;
}

void FrmAnaform::cmdTabloTazeleClick() {
    // One reading at a time; a second request while one runs has nothing to add.
    if (dbWork_) return;
    setDurum(QStringLiteral("DATABASE LİSTESİ OKUNUYOR..."));
    DbTask* task = DbTask::listDatabases(baglantiBilgileri(), this);
    dbWork_ = task;
    connect(task, &DbTask::finished, this,
            [this, task](const DbResult& r, const QList<DatabaseRow>& rows) {
                if (dbWork_ == task) dbWork_ = nullptr;
                task->deleteLater();
                if (!r.ok) {
                    // The rows of the last good reading stay, with their selection.
                    setDurum(QStringLiteral("DATABASE BAĞLANTISINDA SORUN VAR !"));
                    logDosyasinaGirisYap(LogKod::Hata);
                    emit databaseListRead(false);
                    return;
                }
                QTreeWidget* t = c_.lstTablo;
                const QList<QTreeWidgetItem*> secili = t->selectedItems();
                const QString seciliAd = secili.isEmpty() ? QString() : secili.first()->text(0);
                t->clear();
                QTreeWidgetItem* yeniden = nullptr;
                for (const DatabaseRow& row : rows) {
                    auto* item = new QTreeWidgetItem(QStringList{row.name, boyutMetni(row.sizeKb)});
                    item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
                    t->addTopLevelItem(item);
                    if (!seciliAd.isEmpty() && !yeniden && row.name == seciliAd) yeniden = item;
                }
                // The stored row is restored once, by the first reading that brings rows;
                // later readings keep what the user picked, by name.
                if (pendingListeSirasi_ > 0) {
                    if (pendingListeSirasi_ <= t->topLevelItemCount())
                        yeniden = t->topLevelItem(pendingListeSirasi_ - 1);
                    pendingListeSirasi_ = 0;
                }
                t->setCurrentItem(nullptr);
                t->clearSelection();
                if (yeniden) {
                    t->setCurrentItem(yeniden);
                    yeniden->setSelected(true);
                }
                setDurum(QStringLiteral("BAĞLANTI KURULDU"));
                logDosyasinaGirisYap(LogKod::BaglantiKuruldu);
                emit databaseListRead(true);
            });
}

}  // namespace morvane
