#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tessivo {

/// The preferences store: string, bool and integer values under string keys.
/// Values are kept as text, so a stored value that does not read as the
/// asked-for type counts as absent. Writes are durable when the call returns;
/// a write that cannot be saved throws AppError "preferences_write_failed".
class Preferences {
public:
    virtual ~Preferences() = default;

    virtual std::optional<QString> getString(const QString& key) const = 0;
    virtual std::optional<bool> getBool(const QString& key) const = 0;
    virtual std::optional<qint64> getInt(const QString& key) const = 0;

    virtual void setString(const QString& key, const QString& value) = 0;
    virtual void setBool(const QString& key, bool value) = 0;
    virtual void setInt(const QString& key, qint64 value) = 0;

    /// Removing a key that is not there is not an error.
    virtual void remove(const QString& key) = 0;
    virtual bool contains(const QString& key) const = 0;
    virtual QStringList keys() const = 0;

    /// The stored settings had parts that could not be read when the store
    /// was opened (a hand edit, a file cut short): those are gone, the
    /// readable ones are kept, and the next write leaves them out of the file.
    virtual bool unreadableAtOpen() const { return false; }

    QString getString(const QString& key, const QString& fallback) const
    {
        return getString(key).value_or(fallback);
    }
    bool getBool(const QString& key, bool fallback) const
    {
        return getBool(key).value_or(fallback);
    }
    qint64 getInt(const QString& key, qint64 fallback) const
    {
        return getInt(key).value_or(fallback);
    }
};

/// How the text form of a stored value reads as each type; shared by every
/// backend so the real store and the fake agree.
namespace preference_text {
std::optional<bool> toBool(const QString& text);
std::optional<qint64> toInt(const QString& text);
QString fromBool(bool value);
QString fromInt(qint64 value);
} // namespace preference_text

} // namespace tessivo
