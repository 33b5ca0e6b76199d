#pragma once

// A private program folder, settings store and home folder for one test (or
// one test class), and a window started on them. Nothing a test does reaches
// the real user's files.

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <memory>

#include "common/paths.h"
#include "settings/credentialstore.h"
#include "settings/passwordkeeper.h"
#include "shell/frmanaform.h"
#include "support/memorystore.h"

namespace morvane::testing {

class Sandbox {
public:
    Sandbox()
        : oldHome_(qgetenv("HOME")),
          oldData_(qgetenv("XDG_DATA_HOME")),
          oldConfig_(qgetenv("XDG_CONFIG_HOME")) {
        setProgramFolder(dir_.path());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.filePath("config"));
        // The default backup drive is the home folder: backups land in here
        // too; and the user's own data (the password's file) as well.
        QDir().mkpath(home());
        qputenv("HOME", QFile::encodeName(home()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home() + QStringLiteral("/.local/share")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home() + QStringLiteral("/.config")));
    }
    ~Sandbox() {
        setProgramFolder(QString());
        qputenv("HOME", oldHome_);
        for (const auto& [name, old] : {std::pair{"XDG_DATA_HOME", oldData_},
                                        std::pair{"XDG_CONFIG_HOME", oldConfig_}}) {
            if (old.isNull())
                qunsetenv(name);
            else
                qputenv(name, old);
        }
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    // The program folder (log, list, detail log).
    QString folder() const { return dir_.path(); }
    QString filePath(const QString& name) const { return dir_.filePath(name); }
    QString home() const { return dir_.filePath(QStringLiteral("home")); }
    QString listPath() const { return dir_.filePath("liste.ini"); }

    // The settings as the program sees them, group "Ayarlar".
    std::unique_ptr<QSettings> settings() const {
        auto s = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                             QStringLiteral("Morvane"),
                                             QStringLiteral("Morvane Backup"));
        s->beginGroup(QStringLiteral("Ayarlar"));
        return s;
    }
    QString value(const QString& key) const { return settings()->value(key).toString(); }
    bool has(const QString& key) const { return settings()->contains(key); }

    // Writes these keys (a null value removes the key).
    void store(const std::map<QString, QString>& values) const {
        auto s = settings();
        for (const auto& [k, v] : values) {
            if (v.isNull())
                s->remove(k);
            else
                s->setValue(k, v);
        }
        s->sync();
    }

    // A complete set from an earlier run, with database backup off so that
    // start-up does not try to reach a server (and a server that refuses at
    // once where a test turns it on).
    void storeEarlierRun() const {
        store({{"Hedef Surucu", "/yok/boyle/bir/surucu"},
               {"Backup Periyodu", "2"},
               {"Yedekleme Saati", "21:15"},
               {"Server Adi", "127.0.0.1,9"},
               {"Kullanici Adi", "yönetici"},
               {"Databaselemi", "0"},
               {"En Son Yedekleme", "02.03.2024 04:05:06"}});
    }

    // The raw bytes of the settings file, for looking for what must not be there.
    QByteArray settingsFileBytes() const {
        QFile f(settings()->fileName());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    QTemporaryDir dir_;
    QByteArray oldHome_;
    QByteArray oldData_;
    QByteArray oldConfig_;
};

// Starts a window on the fixture's settings and waits for the password.
struct StartedWindow {
    std::unique_ptr<FrmAnaform> w = std::make_unique<FrmAnaform>();
    QStringList warnings;
    QStringList notices;  // the icon's notification balloons, failures marked "!"

    explicit StartedWindow(CredentialStore* store, bool waitForPassword = true) {
        if (store) w->password().setStore(store);
        w->uyariGoster = [this](const QString& t) { warnings << t; };
        w->bildirimGoster = [this](const QString& t, bool failure) {
            notices << (failure ? QStringLiteral("! ") : QString()) + t;
        };
        loaded = w->load();
        if (waitForPassword) QTRY_VERIFY_WITH_TIMEOUT(!w->password().pending(), 20000);
    }
    FrmAnaform* operator->() const { return w.get(); }
    bool loaded = false;
};

}  // namespace morvane::testing
