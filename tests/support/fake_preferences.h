#pragma once

#include "platform/preferences.h"

#include <QMap>

namespace tessivo::test {

/// In-memory preferences. Values are kept as text, as the real store keeps
/// them; `writes()` lists every change ("set key" / "remove key") in order.
class FakePreferences final : public Preferences {
public:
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

    const QStringList& writes() const { return m_writes; }
    void clearWrites() { m_writes.clear(); }
    /// Every later write throws AppError "preferences_write_failed".
    void setFailWrites(bool fail) { m_failWrites = fail; }

private:
    void checkWritable() const;

    QMap<QString, QString> m_values;
    QStringList m_writes;
    bool m_failWrites = false;
};

} // namespace tessivo::test
