#pragma once

#include "platform/preferences.h"

#include <QSettings>

#include <memory>

namespace tessivo {

/// Preferences in one INI file through QSettings. Each write is synced to
/// disk before the call returns, so a crash loses nothing already written.
class QSettingsPreferences final : public Preferences {
public:
    /// The app's own file below the user's configuration folder.
    static QString defaultFilePath();

    explicit QSettingsPreferences(const QString& filePath = defaultFilePath());
    ~QSettingsPreferences() override;

    QString filePath() const;

    std::optional<QString> getString(const QString& key) const override;
    std::optional<bool> getBool(const QString& key) const override;
    std::optional<qint64> getInt(const QString& key) const override;
    void setString(const QString& key, const QString& value) override;
    void setBool(const QString& key, bool value) override;
    void setInt(const QString& key, qint64 value) override;
    void remove(const QString& key) override;
    bool contains(const QString& key) const override;
    QStringList keys() const override;

    using Preferences::getBool;
    using Preferences::getInt;
    using Preferences::getString;

private:
    void commit();

    std::unique_ptr<QSettings> m_settings;
};

} // namespace tessivo
