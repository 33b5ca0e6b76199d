/*
 * Creates an age identity file stamped with the current time, prints its recipient on standard
 * output and the keep-away advice on standard error, and returns an exit status.
 */
#include "cli/newkey.h"

#include "cli/commandline.h"
#include "cli/output.h"
#include "common/clock.h"
#include "crypto/keyfile.h"

namespace morvane::cli {

int newKey(const QString& file) {
    QString why;
    const auto pair = age::createIdentityFile(file, morvane::now(), &why);
    if (!pair) {
        err(why);
        return kExitFailed;
    }
    out(pair->recipient());
    err(age::keepKeyAwayAdvice(file) +
        QStringLiteral(" Yedekleme makinesinde yalnızca yukarıdaki açık anahtar gerekir; ayarlarda "
                       "\"Arsiv Sifreleme Alicilari\" değerine yazın."));
    return kExitOk;
}

}  // namespace morvane::cli
