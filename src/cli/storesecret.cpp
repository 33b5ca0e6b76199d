/*
 * Reads a secret from standard input, asks for it a second time when it is typed at a terminal,
 * and hands it to a SecretKeeper over the keychain store, then runs the application's event loop
 * until the write's callback reports its result and ends the loop.
 */
#include "cli/storesecret.h"

#include <QCoreApplication>

#include "cli/commandline.h"
#include "cli/output.h"
#include "platform/secretinput.h"
#include "settings/keychainstore.h"
#include "settings/passwordkeeper.h"
#include "settings/secretkeeper.h"

namespace morvane::cli {

int storeSecret(const QString& name) {
    const QString what = SecretKeeper::description(name);
    bool terminal = false;
    const auto secret = platform::readSecretLine(what + QStringLiteral(": "), &terminal);
    // No value read, or an empty one, is a usage error, and nothing is stored.
    if (!secret || secret->isEmpty()) {
        err(QStringLiteral("%1 standart girdiden verin (örneğin: %2 --store-secret %3 < dosya): "
                           "boş bir değer saklanmaz; hiçbir şey değişmedi.")
                .arg(what, QStringLiteral("morvane-backup"), name));
        return kExitUsage;
    }
    if (terminal) {
        const auto again = platform::readSecretLine(what + QStringLiteral(" (yeniden): "));
        // Compared as optionals, so a second read that fails also counts as a mismatch.
        if (again != secret) {
            err(QStringLiteral(
                "Aynı değeri iki kez yazın: yazılan iki değer aynı değil; hiçbir şey "
                "saklanmadı."));
            return kExitFailed;
        }
    }
    KeychainCredentialStore store(PasswordKeeper::serviceName());
    SecretKeeper keeper(&store);
    int status = kExitFailed;
    keeper.write(name, *secret, [&status](const SecretKeeper::Kept& k) {
        if (k.ok)
            out(k.message);
        else
            err(k.message);
        // Set before exit(), so the status returned after exec() is the write's outcome.
        status = k.ok ? kExitOk : kExitFailed;
        QCoreApplication::exit();
    });
    QCoreApplication::exec();
    return status;
}

}  // namespace morvane::cli
