/*
 * Lists the backup folders kept on a RemoteStore and deletes those older than the keep period.
 * scanRemote builds a BackupFolder for each remote folder, with its objects and, when one is
 * there, its parsed manifest. pruneRemote passes these to decideRetention and clockDoubt, then
 * acts on each verdict, writing every line both into its result and into the detail log. Deletion
 * removes a folder's objects in the verdict's order and the folder itself only when nothing was
 * locked and nothing failed.
 */
#include "remote/remoteretention.h"

#include "archive/datedfolder.h"
#include "archive/manifest.h"

namespace morvane::remote {

namespace {

const QString kShownDate = QStringLiteral("dd.MM.yyyy");

QString shortFailure(const TransferFailure& f) {
    return QStringLiteral("%1: %2").arg(f.advice, f.what);
}

}  // namespace

// A failure to list the folders ends the scan; a failure to list one folder is kept on that folder
// and the scan goes on.
std::optional<TransferFailure> scanRemote(RemoteStore& store, QList<BackupFolder>* out) {
    out->clear();
    QStringList names;
    if (auto f = store.listFolders(&names)) return f;
    for (const QString& name : names) {
        BackupFolder folder;
        folder.name = name;
        // A folder whose name is no date is returned without its objects, for the retention rules
        // to judge by name alone.
        if (!datedFolderDate(name).isValid()) {
            out->push_back(folder);
            continue;
        }
        QList<RemoteObject> objects;
        if (auto f = store.list(name, &objects)) {
            folder.listError = shortFailure(*f);
            out->push_back(folder);
            continue;
        }
        bool listed = false;
        for (const RemoteObject& o : objects) {
            folder.items.push_back({o.name, o.size, true});
            listed = listed || o.name == manifestFileName();
        }
        // The manifest is fetched only when the listing shows one; a fetch error marks it
        // unreadable, and a manifest not found leaves the default one.
        if (listed) {
            QByteArray text;
            bool found = false;
            if (auto f = store.fetch(name, manifestFileName(), maxManifestBytes(), &text, &found)) {
                folder.manifest.state = Manifest::State::Unreadable;
                folder.manifest.error = shortFailure(*f);
            } else if (found) {
                folder.manifest = parseManifest(text);
            }
        }
        out->push_back(folder);
    }
    return std::nullopt;
}

RemoteRetentionResult pruneRemote(RemoteStore& store, int keepDays, const QDate& today,
                                  const DetailLog& log, const QDate& runDate,
                                  const BackupHistory& history) {
    RemoteRetentionResult r;
    const QDate oldest = oldestKeptDate(today, keepDays);
    // Without a valid oldest kept date nothing is scanned or deleted, and the result is empty.
    if (!oldest.isValid()) return r;
    auto say = [&](const QString& line) {
        r.lines << line;
        log.append(line);
    };
    QList<BackupFolder> folders;
    // When the scan fails nothing is deleted.
    if (auto f = scanRemote(store, &folders)) {
        say(QStringLiteral("UYARI: Eski uzak kopyalara bakılamadı, hiçbiri silinmedi: %1")
                .arg(shortFailure(*f)));
        r.failure = f;
        return r;
    }
    QList<FolderVerdict> verdicts = decideRetention(folders, today, keepDays, runDate);
    // When clockDoubt has a reason to distrust today's date, only the Future verdicts stay, so
    // this pass deletes nothing and only reports folders dated after today.
    if (const QString doubt = clockDoubt(folders, today, keepDays, runDate, history);
        !doubt.isEmpty()) {
        say(doubt);
        verdicts.removeIf(
            [](const FolderVerdict& v) { return v.verdict != RetentionVerdict::Future; });
    } else if (std::any_of(verdicts.cbegin(), verdicts.cend(), [](const FolderVerdict& v) {
                   return v.verdict != RetentionVerdict::Keep;
               })) {
        say(QStringLiteral("Eski uzak kopyalar: son %1 günün kopyaları saklanır, %2 öncesi silinir.")
                .arg(keepDays)
                .arg(oldest.toString(kShownDate)));
    }

    for (const FolderVerdict& v : verdicts) {
        const QString shown = store.describe(v.name, QString());
        switch (v.verdict) {
            case RetentionVerdict::Keep:
            // Asked of the local folders only: a remote folder is the copy itself.
            case RetentionVerdict::NotOnRemote:
                break;
            case RetentionVerdict::Future:
                say(QStringLiteral("Bilgisayarın tarihini denetleyin: uzak kopya klasörünün tarihi "
                                   "bugünden (%2) sonra. Klasöre dokunulmadı: %1")
                        .arg(shown, v.reason));
                break;
            case RetentionVerdict::NotOurs:
                say(QStringLiteral("Uzak kopya klasörü sayılmadı, dokunulmadı: %1 (%2)")
                        .arg(shown, v.reason));
                break;
            case RetentionVerdict::LastGood:
                say(QStringLiteral("Eski uzak kopya korundu: %1 (doğrulanmış en yeni kopya: %2)")
                        .arg(shown, v.reason));
                break;
            case RetentionVerdict::Delete: {
                QString why;
                int locked = 0;
                // Removal stops at the first failure, leaving the rest of the folder as it is.
                for (const QString& name : v.remove) {
                    // Under a lock the folder keeps its manifest: it stays
                    // a folder of ours, and a later pass takes the rest.
                    if (name == manifestFileName() && locked > 0) break;
                    bool isLocked = false;
                    if (auto f = store.remove(v.name, name, &isLocked)) {
                        why = QStringLiteral("%1: %2").arg(name, shortFailure(*f));
                        break;
                    }
                    if (isLocked) ++locked;
                }
                // The folder is removed only when every object went.
                if (why.isEmpty() && locked == 0)
                    if (auto f = store.removeFolder(v.name)) why = shortFailure(*f);
                if (!why.isEmpty()) {
                    r.failed << v.name;
                    say(QStringLiteral("UYARI: Eski uzak kopya silinemedi: %1 (%2)").arg(shown, why));
                } else if (locked > 0) {
                    r.locked << v.name;
                    say(QStringLiteral("Eski uzak kopya kilitli, tutuluyor: %1 (%2 nesnenin kilidi "
                                       "henüz bitmedi; kilit bitince silinir)")
                            .arg(shown)
                            .arg(locked));
                } else {
                    r.deleted << v.name;
                    say(QStringLiteral("Eski uzak kopya silindi: %1 (%2 arşiv)")
                            .arg(shown)
                            .arg(v.remove.size() - 1));
                }
                break;
            }
        }
    }
    return r;
}

}  // namespace morvane::remote
