#pragma once

#include "platform/preferences.h"

#include <QSettings>

#include <functional>
#include <memory>

namespace tessivo {

/// Preferences in one INI file through QSettings. Each write is synced to
/// disk before the call returns, so a crash loses nothing already written,
/// and is judged by its own outcome: a write that did not reach the disk
/// throws and leaves the value as stored.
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
    bool unreadableAtOpen() const override { return m_unreadableAtOpen; }

    using Preferences::getBool;
    using Preferences::getInt;
    using Preferences::getString;

private:
    /// Applies `change` to the key and syncs it; on failure puts the key
    /// back as it was and throws.
    void write(const QString& key, const std::function<void(QSettings&)>& change);

    /// Reads only. A QSettings object keeps the first error it met for its
    /// whole life (an unreadable line at open included), so each write
    /// goes through an object of its own; objects of one file in one
    /// process share its contents, so this one sees every write at once.
    std::unique_ptr<QSettings> m_settings;
    bool m_unreadableAtOpen = false;
};

} // namespace tessivo
