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
    // Sections are parsed when first read: read them all now, so that an
    // unreadable part is found here and not in some later status.
    m_settings->allKeys();
    m_unreadableAtOpen = m_settings->status() != QSettings::NoError;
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
    write(key, [&](QSettings& settings) { settings.setValue(key, value); });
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
    write(key, [&](QSettings& settings) { settings.remove(key); });
}

bool QSettingsPreferences::contains(const QString& key) const
{
    return m_settings->contains(key);
}

QStringList QSettingsPreferences::keys() const
{
    return m_settings->allKeys();
}

void QSettingsPreferences::write(const QString& key, const std::function<void(QSettings&)>& change)
{
    const QVariant stored = m_settings->value(key);
    QSettings writer(filePath(), QSettings::IniFormat);
    change(writer);
    writer.sync();
    QSettings::Status status = writer.status();
    if (status == QSettings::FormatError) {
        // The file changed on disk and held unreadable lines, which the sync
        // read (and left out) on its way: that tells nothing of this write,
        // and a failure after it would not show. A fresh object tries a
        // change still pending again and says how that went.
        status = QSettings(filePath(), QSettings::IniFormat).status();
    }
    if (status == QSettings::NoError) {
        return;
    }
    // Back to what is stored, so the value never reads as saved. QSettings
    // keeps this pending and writes it (the stored value) with a later sync.
    if (stored.isValid()) {
        writer.setValue(key, stored);
    } else {
        writer.remove(key);
    }
    throw AppError(u"无法保存设置，请检查磁盘空间和文件权限"_s, u"preferences_write_failed"_s);
}

} // namespace tessivo
