/*
 * Turns the stored backup profile into the run it asks for: runRequestFor copies the profile's
 * choices into a RunRequest and checks its compression level and archive recipients, and
 * storedSettingsFrom wraps that request, for the day the run starts, together with the profile's
 * schedule fields and read problems. A bad compression level or unreadable recipients never stops
 * building the request; each is written into the request as a problem text instead.
 */
#include "run/runsettings.h"

#include <QRegularExpression>

#include "common/clock.h"
#include "common/paths.h"
#include "crypto/age.h"
#include "log/detaillog.h"
#include "settings/settingsstore.h"

namespace morvane {

ConnectionSettings storedConnectionSettings() {
    return ProfileStore::connectionSettings();
}

void applyConnectionSettings(ConnectionParams* p) {
    storedConnectionSettings().applyTo(p);
}

// A blank compression level keeps the request's default; one parseCompressionLevel rejects also
// keeps it and sets compressionProblem. The recipients text either means the passphrase (one
// default-constructed recipient, with an early return) or is parsed as a list; any failure leaves
// encryptTo untouched and sets encryptionProblem.
RunRequest runRequestFor(const BackupProfile& p, const QDate& date) {
    RunRequest r;
    r.databaseOn = p.databaseOn;
    r.connection.server = p.server;
    r.connection.user = p.login;
    p.connection.applyTo(&r.connection);
    // The chosen database by name, whether or not a list has been read.
    r.databases = p.databases;
    r.allDatabases = p.allUserDatabases;
    r.backupRoot = backupRoot(p.target);
    r.driveRoot = p.target.root;
    r.driveWasAbsent = !p.target.present;
    // The folder is fixed once, for every step of the run.
    r.date = date;
    for (const ListedFile& f : p.extras) r.extras.push_back({f.name, f.path});
    r.detailLogPath = programFolder() + DetailLog::fileName();
    r.serverAccount = p.serverAccount;
    r.keepDays = p.keepDays;
    r.period = p.period;
    r.lastBackup = p.lastBackup;
    r.metricsFolder = p.alerts.metricsFolder;
    r.remoteTarget = p.offsite.target;
    if (!p.compressionLevel.trimmed().isEmpty()) {
        if (const auto level = parseCompressionLevel(p.compressionLevel))
            r.compression = *level;
        else
            r.compressionProblem =
                QStringLiteral("Ayarlardaki \"%1\" değerini dengeli, hizli ya da siki yapın: "
                               "\"%2\" bilinmiyor, arşivler dengeli düzeyde sıkıştırılıyor.")
                    .arg(ayarkey::SikistirmaDuzeyi.name, p.compressionLevel.trimmed());
    }
    const QString& text = p.archiveRecipients;
    QString why;
    if (meansArchivePassphrase(text)) {
        // Its passphrase is read from where the secrets are kept when the
        // run starts (BackupJob), never from the settings.
        r.encryptTo = {age::Recipient{}};
        return r;
    }
    // Finds the passphrase word standing among other entries, case-insensitively, bounded by
    // whitespace, comma, semicolon or the text's ends. For example, "key1, <word>" matches, so why
    // is set and the text is refused as a mix.
    static const QRegularExpression word(QStringLiteral("(^|[\\s,;])%1($|[\\s,;])")
                                             .arg(archivePassphraseWord()),
                                         QRegularExpression::CaseInsensitiveOption);
    if (text.contains(word))
        why = QStringLiteral("\"%1\" tek başına yazılır: arşivler ya parolayla ya da açık "
                             "anahtarlara şifrelenir, ikisi birden olmaz.")
                  .arg(archivePassphraseWord());
    // A non-empty why skips the parse, so the else branch reports the mix; otherwise
    // parseRecipients writes its own reason into why when it returns nothing.
    if (const auto list = why.isEmpty() ? age::parseRecipients(text, &why) : std::nullopt)
        r.encryptTo = *list;
    else
        r.encryptionProblem =
            QStringLiteral("Arşivler şifrelenemiyor, yedekleme yapılmadı: ayarlardaki \"%1\" "
                           "okunamadı. %2")
                .arg(ayarkey::ArsivSifrelemeAlicilari.name, why);
    return r;
}

StoredSettings readStoredSettings() {
    return storedSettingsFrom(ProfileStore::load());
}

StoredSettings readStoredSettings(const QList<Drive>& drives) {
    return storedSettingsFrom(ProfileStore::load(drives));
}

// The profile is taken by value and moved into out.profile only after every field has been read
// from it.
StoredSettings storedSettingsFrom(BackupProfile p) {
    StoredSettings out;
    out.present = p.present;
    out.location = p.location;
    // The picker's value: the day the run starts.
    out.request = runRequestFor(p, morvane::now().date());
    // A stored database name makes the old row meaningless, so 0 stands for no row to look up.
    out.legacyRow = p.database().isEmpty() ? p.listRow : 0;
    out.period = p.period;
    out.time = p.time;
    out.lastBackup = p.lastBackup;
    out.unreadable = p.unreadableKeys();
    out.listReadable = p.extrasReadable;
    out.listProblem = p.extrasProblem;
    out.profile = std::move(p);
    return out;
}

}  // namespace morvane
