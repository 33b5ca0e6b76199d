// MorvaneRestore: the restore program the main program's "Dosyadan Geri
// Yükle" starts, with the connection text as its one argument and the
// server's databases in ortakliste.ini. With options it restores without a
// window (see restore/commandline.h).
#include <QApplication>
#include <QDir>

#include "backup/restore.h"
#include "common/background.h"
#include "common/paths.h"
#include "log/detaillog.h"
#include "platform/handoffargument.h"
#include "restore/archives.h"
#include "restore/commandline.h"
#include "restore/handoff.h"
#include "restore/restorewindow.h"
#include "settings/keychainstore.h"
#include "settings/passwordkeeper.h"
#include "settings/settingsstore.h"

using namespace morvane;

namespace {

CredentialStore* operatingSystemStore() {
    return new KeychainCredentialStore(PasswordKeeper::serviceName());
}

int runRestore(int argc, char* argv[]) {
    QStringList raw;
    for (int i = 0; i < argc; ++i) raw << QString::fromLocal8Bit(argv[i]);
    if (wantsCommandLine(raw)) {
        // No display needed, nor asked for: scripts run it on servers without one.
        QCoreApplication app(argc, argv);
        setProgramIdentity();
        installTurkishTexts();
        platform::useParentConsole();
        return runCommandLine(QCoreApplication::arguments(), operatingSystemStore);
    }

    QApplication app(argc, argv);
    setProgramIdentity();
    installTurkishTexts();

    SettingsStore settings;
    RestoreSetup setup;
    setup.server = settings.text(ayarkey::ServerAdi);
    setup.user = settings.text(ayarkey::KullaniciAdi);
    setup.driver = settings.text(ayarkey::OdbcSurucusu).trimmed();
    setup.knownDatabases = readHandOffList(handOffFilePath(), nullptr, &setup.problem);
    if (!setup.problem.isEmpty()) logDetail(setup.problem);
    setup.backupRoot = configuredBackupRoot();
    setup.serverAccount =
        settings.value(ayarkey::ServisHesabi).value_or(ayarkey::ServisHesabi.defaultValue);
    setup.spareFolders = {setup.backupRoot, userDataFolder()};
    setup.detailLogPath = DetailLog::program().path();

    const QString text = platform::handOffArgument(QCoreApplication::arguments());
    if (!text.trimmed().isEmpty()) {
        setup.connection = parseConnectionText(text, &setup.problem);
        if (!setup.problem.isEmpty()) logDetail(setup.problem);
    }

    RestoreWindow w(setup);
    PasswordKeeper keeper;
    if (!setup.connection) {
        // Started by hand: the password the main program keeps, when there is one.
        keeper.setStore(operatingSystemStore());
        QObject::connect(&keeper, &PasswordKeeper::arrived, &w, &RestoreWindow::offerPassword);
        keeper.start();
    }
    w.show();
    return app.exec();
}

}  // namespace

int main(int argc, char* argv[]) {
    const int status = runRestore(argc, argv);
    // A restore cancelled by the exit may have left a driver call finishing
    // its cancel: it ends before the libraries it is in are torn down.
    BackgroundTask::waitForThreads(2000);
    return status;
}
