#pragma once

#include <QList>
#include <QString>
#include <functional>

namespace morvane::cli {

// One finding of the archive check, in the user's words.
struct ArchiveFinding {
    enum class Kind {
        Good,        // size and SHA-256 as the manifest says
        Missing,     // listed, not there
        Damaged,     // another size, or another SHA-256
        Unreadable,  // there, but could not be read
        BadManifest, // the manifest could not be read, or a line of it could not
        NoManifest,  // a dated folder without a manifest: nothing to check against
    };
    Kind kind = Kind::Good;
    QString path;    // the archive, or the manifest, or the folder
    QString detail;  // why, for everything but Good
    QString database = {};  // the database an archive is of; empty for an extra file's

    bool bad() const { return kind != Kind::Good && kind != Kind::NoManifest; }
};

// Reads back every archive that a manifest under `root` (the backup root,
// <drive>/MorvaneBackup/) lists, in folder order, and compares its size and
// SHA-256 with the manifest's. Each finding goes to `report` as it is made.
// A missing root is one Missing finding.
void checkArchives(const QString& root, const std::function<void(const ArchiveFinding&)>& report);

}  // namespace morvane::cli
