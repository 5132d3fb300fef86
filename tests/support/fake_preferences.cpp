/*
 * Stores every value as text in one map: the bool and int setters convert through preference_text
 * and the getters parse back, so a value read as another type follows those conversions. Every
 * write passes checkWritable first.
 */
#include "support/fake_preferences.h"

#include "models/app_error.h"

using namespace Qt::StringLiterals;

namespace tessivo::test {

std::optional<QString> FakePreferences::getString(const QString& key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.cend()) {
        return std::nullopt;
    }
    return *it;
}

std::optional<bool> FakePreferences::getBool(const QString& key) const
{
    const auto text = getString(key);
    // A missing key gives nullopt; otherwise the result is whatever toBool makes of the stored
    // text.
    return text ? preference_text::toBool(*text) : std::nullopt;
}

std::optional<qint64> FakePreferences::getInt(const QString& key) const
{
    const auto text = getString(key);
    return text ? preference_text::toInt(*text) : std::nullopt;
}

void FakePreferences::setString(const QString& key, const QString& value)
{
    // Checked before any change, so a failing write leaves the stored value and the write log
    // untouched.
    checkWritable();
    m_values.insert(key, value);
    m_writes.append(u"set "_s + key);
}

void FakePreferences::setBool(const QString& key, bool value)
{
    setString(key, preference_text::fromBool(value));
}

void FakePreferences::setInt(const QString& key, qint64 value)
{
    setString(key, preference_text::fromInt(value));
}

void FakePreferences::remove(const QString& key)
{
    checkWritable();
    // Removing an absent key is not logged, though it still throws while writes fail.
    if (m_values.remove(key) > 0) {
        m_writes.append(u"remove "_s + key);
    }
}

bool FakePreferences::contains(const QString& key) const
{
    return m_values.contains(key);
}

QStringList FakePreferences::keys() const
{
    return m_values.keys();
}

void FakePreferences::checkWritable() const
{
    if (m_failWrites) {
        throw AppError(u"无法保存设置，请检查磁盘空间和文件权限"_s, u"preferences_write_failed"_s);
    }
}

} // namespace tessivo::test
