#pragma once
// A file system of a few kilobytes, to see what the program does when a disk
// fills up: a tmpfs mounted on a temporary folder for one test, unmounted
// again. Mounting needs root (CI runs as root); elsewhere the test skips.
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

namespace morvane::testing {

class SmallDisk {
public:
    explicit SmallDisk(int kilobytes) {
        if (::geteuid() != 0 || !dir_.isValid()) return;
        mounted_ = QProcess::execute(QStringLiteral("mount"),
                                     {"-t", "tmpfs", "-o", QStringLiteral("size=%1k").arg(kilobytes),
                                      "morvane-test", dir_.path()}) == 0;
    }
    ~SmallDisk() {
        if (mounted_) QProcess::execute(QStringLiteral("umount"), {"-l", dir_.path()});
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    QString path() const { return dir_.path(); }
    QString filePath(const QString& name) const { return dir_.filePath(name); }

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
};

}  // namespace morvane::testing
