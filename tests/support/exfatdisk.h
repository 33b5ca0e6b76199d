#pragma once
// An exFAT disk of the kind people back up to (a USB stick), for one test:
// an image file on a loop device, mounted through FUSE with the options a
// test gives (uid=, umask=). Such a disk keeps no owners, modes or ACLs of
// its own: what the mount options say is all there is. Needs root, loop
// devices and FUSE; ok() is false with the reason otherwise.
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

namespace morvane::testing {

class ExfatDisk {
public:
    explicit ExfatDisk(const QString& options, qint64 megabytes = 160) {
        if (::geteuid() != 0) {
            why_ = QStringLiteral("mounting a disk image needs root");
            return;
        }
        for (const char* tool : {"mkfs.exfat", "mount.exfat-fuse", "losetup"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool),
                                               {"/usr/sbin", "/sbin", "/usr/bin"})
                    .isEmpty()) {
                why_ = QStringLiteral("%1 is missing (tools/deps.sh installs exfatprogs and "
                                      "exfat-fuse)")
                           .arg(QString::fromLatin1(tool));
                return;
            }
        const QString image = images_.filePath(QStringLiteral("disk.img"));
        QFile f(image);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(megabytes * 1024 * 1024)) {
            why_ = QStringLiteral("cannot make the image file");
            return;
        }
        f.close();
        if (run("mkfs.exfat", {image}) != 0) {
            why_ = QStringLiteral("mkfs.exfat failed: ") + output_;
            return;
        }
        if (run("losetup", {"-f", "--show", image}) != 0) {
            why_ = QStringLiteral("no loop device: ") + output_;
            return;
        }
        device_ = output_.trimmed();
        if (run("mount.exfat-fuse", {"-o", "allow_other," + options, device_, mount_.path()}) != 0) {
            why_ = QStringLiteral("cannot mount through FUSE: ") + output_;
            return;
        }
        mounted_ = true;
    }
    ~ExfatDisk() {
        if (mounted_) run("umount", {mount_.path()});
        if (!device_.isEmpty()) run("losetup", {"-d", device_});
    }
    ExfatDisk(const ExfatDisk&) = delete;
    ExfatDisk& operator=(const ExfatDisk&) = delete;

    bool ok() const { return mounted_; }
    QString why() const { return why_; }
    QString filePath(const QString& name) const { return mount_.filePath(name); }

private:
    int run(const char* tool, const QStringList& args) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QString::fromLatin1(tool), args);
        if (!p.waitForFinished(60000)) return -1;
        output_ = QString::fromLocal8Bit(p.readAll());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    QTemporaryDir images_;
    QTemporaryDir mount_;
    QString device_;
    QString output_;
    QString why_;
    bool mounted_ = false;
};

}  // namespace morvane::testing
