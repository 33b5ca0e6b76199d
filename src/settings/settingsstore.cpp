#include "settings/settingsstore.h"

#include <QSettings>

namespace morvane {

SettingsStore::SettingsStore()
    : s_(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                     QStringLiteral("Morvane"), QStringLiteral("Morvane Backup"))) {
    s_->beginGroup(QStringLiteral("Ayarlar"));
}

SettingsStore::~SettingsStore() {
    s_->endGroup();
    s_->sync();
}

QString SettingsStore::value(const QString& key) const {
    return s_->value(key).toString();
}

bool SettingsStore::contains(const QString& key) const {
    return s_->contains(key);
}

void SettingsStore::setValue(const QString& key, const QString& value) {
    s_->setValue(key, value);
}

void SettingsStore::remove(const QString& key) {
    s_->remove(key);
}

bool SettingsStore::sync() {
    s_->sync();
    return s_->status() == QSettings::NoError;
}

QString SettingsStore::location() const {
    return s_->fileName();
}

bool saveSetting(const QString& key, const QString& value) {
    SettingsStore s;
    s.setValue(key, value);
    return s.sync();
}

std::optional<int> settingToInt(const QString& text) {
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (!ok) return std::nullopt;
    return v;
}

}  // namespace morvane
