#include "platform/qsettings_preferences.h"

#include "models/app_error.h"

#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace tessivo {

QString QSettingsPreferences::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           u"/Tessivo/preferences.ini"_s;
}

QSettingsPreferences::QSettingsPreferences(const QString& filePath)
    : m_settings(std::make_unique<QSettings>(filePath, QSettings::IniFormat))
{
}

QSettingsPreferences::~QSettingsPreferences() = default;

QString QSettingsPreferences::filePath() const
{
    return m_settings->fileName();
}

std::optional<QString> QSettingsPreferences::getString(const QString& key) const
{
    const QVariant value = m_settings->value(key);
    if (!value.isValid()) {
        return std::nullopt;
    }
    // A text holding commas that was written by hand reads back as a list;
    // only what this class wrote (always one text) counts.
    if (value.typeId() == QMetaType::QStringList) {
        return std::nullopt;
    }
    return value.toString();
}

std::optional<bool> QSettingsPreferences::getBool(const QString& key) const
{
    const auto text = getString(key);
    return text ? preference_text::toBool(*text) : std::nullopt;
}

std::optional<qint64> QSettingsPreferences::getInt(const QString& key) const
{
    const auto text = getString(key);
    return text ? preference_text::toInt(*text) : std::nullopt;
}

void QSettingsPreferences::setString(const QString& key, const QString& value)
{
    m_settings->setValue(key, value);
    commit();
}

void QSettingsPreferences::setBool(const QString& key, bool value)
{
    setString(key, preference_text::fromBool(value));
}

void QSettingsPreferences::setInt(const QString& key, qint64 value)
{
    setString(key, preference_text::fromInt(value));
}

void QSettingsPreferences::remove(const QString& key)
{
    if (!m_settings->contains(key)) {
        return;
    }
    m_settings->remove(key);
    commit();
}

bool QSettingsPreferences::contains(const QString& key) const
{
    return m_settings->contains(key);
}

QStringList QSettingsPreferences::keys() const
{
    return m_settings->allKeys();
}

void QSettingsPreferences::commit()
{
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError) {
        throw AppError(u"无法保存设置，请检查磁盘空间和文件权限"_s, u"preferences_write_failed"_s);
    }
}

} // namespace tessivo
