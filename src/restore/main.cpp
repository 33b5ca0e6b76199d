// MorvaneRestore: the restore program the main program's "Dosyadan Geri
// Yükle" starts, with the connection text as its one argument and the
// server's databases in ortakliste.ini. With options it restores without a
// window (see restore/commandline.h).
#include <QApplication>
#include <memory>

#include "common/background.h"
#include "common/paths.h"
#include "platform/handoffargument.h"
#include "restore/commandline.h"
#include "restore/restorewindow.h"
#include "settings/keychainstore.h"
#include "settings/passwordkeeper.h"
#include "settings/secretkeeper.h"

using namespace morvane;

namespace {

CredentialStore* operatingSystemStore() {
    return new KeychainCredentialStore(PasswordKeeper::serviceName());
}

int runRestore(int argc, char* argv[]) {
    QStringList raw;
    for (int i = 0; i < argc; ++i) raw << QString::fromLocal8Bit(argv[i]);
    // Before the application object: what runs while it is made needs the names.
    setProgramIdentity();
    if (wantsCommandLine(raw)) {
        // No display needed, nor asked for: scripts run it on servers without one.
        QCoreApplication app(argc, argv);
        installTurkishTexts();
        platform::useParentConsole();
        return runCommandLine(QCoreApplication::arguments(), operatingSystemStore);
    }

    QApplication app(argc, argv);
    installTurkishTexts();

    const RestoreSetup setup = readRestoreSetup(QCoreApplication::arguments());
    RestoreWindow w(setup);
    PasswordKeeper keeper;
    if (!setup.connection) {
        // Started by hand: the password the main program keeps, when there is one.
        keeper.setStore(operatingSystemStore());
        QObject::connect(&keeper, &PasswordKeeper::arrived, &w, &RestoreWindow::offerPassword);
        keeper.start();
    }
    // The archives' passphrase, when one is kept: an encrypted archive then
    // opens without typing it.
    const std::unique_ptr<CredentialStore> secretStore(operatingSystemStore());
    SecretKeeper secrets(secretStore.get());
    secrets.read(SecretKeeper::archivePassphrase(), [&w](const SecretKeeper::Found& f) {
        if (f.secret) w.offerArchivePassphrase(*f.secret);
    });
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
