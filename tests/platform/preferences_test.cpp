#include "models/app_error.h"
#include "platform/qsettings_preferences.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tessivo {
namespace {

TEST(QSettingsPreferences, ValuesSurviveReopeningTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(u"sub/prefs.ini"_s);
    // Texts that INI files are prone to mangle: commas (read back as lists),
    // quotes, a leading "@", line breaks, non-ASCII, keys with dots.
    const QString json = uR"([{"deviceId":"123456789","alias":"a, b","group":"默认"}])"_s;
    const QList<std::pair<QString, QString>> texts = {
        {u"tessivo.connection_logs"_s, json},
        {u"tessivo.theme"_s, u"dark"_s},
        {u"at"_s, u"@Variant(x)"_s},
        {u"lines"_s, u"one\ntwo; three = four"_s},
        {u"empty"_s, u""_s},
        {u"tessivo.wake.helper.abc.resume"_s, u"true"_s},
    };
    {
        QSettingsPreferences prefs(path);
        for (const auto& [key, value] : texts) {
            prefs.setString(key, value);
        }
        prefs.setBool(u"tessivo.auto_accept"_s, true);
        prefs.setInt(u"updates.nextCheck"_s, 1735689600123LL);
        prefs.setInt(u"negative"_s, -7);
        prefs.setString(u"gone"_s, u"x"_s);
        prefs.remove(u"gone"_s);
        prefs.remove(u"never-there"_s);
    }
    QSettingsPreferences prefs(path);
    for (const auto& [key, value] : texts) {
        EXPECT_EQ(prefs.getString(key), std::optional<QString>(value)) << key.toStdString();
    }
    EXPECT_EQ(prefs.getBool(u"tessivo.auto_accept"_s), std::optional<bool>(true));
    EXPECT_EQ(prefs.getInt(u"updates.nextCheck"_s), std::optional<qint64>(1735689600123LL));
    EXPECT_EQ(prefs.getInt(u"negative"_s), std::optional<qint64>(-7));
    EXPECT_FALSE(prefs.contains(u"gone"_s));
    EXPECT_FALSE(prefs.getString(u"gone"_s).has_value());
    EXPECT_TRUE(prefs.contains(u"empty"_s));
    EXPECT_TRUE(prefs.keys().contains(u"tessivo.connection_logs"_s));
}

TEST(QSettingsPreferences, ValueOfAnotherTypeReadsAsAbsent)
{
    QTemporaryDir dir;
    QSettingsPreferences prefs(dir.filePath(u"prefs.ini"_s));
    prefs.setString(u"text"_s, u"yes"_s);
    prefs.setInt(u"number"_s, 12);
    prefs.setBool(u"flag"_s, false);

    EXPECT_FALSE(prefs.getBool(u"text"_s).has_value());
    EXPECT_FALSE(prefs.getInt(u"text"_s).has_value());
    EXPECT_FALSE(prefs.getBool(u"number"_s).has_value());
    EXPECT_EQ(prefs.getBool(u"flag"_s), std::optional<bool>(false));
    EXPECT_TRUE(prefs.getBool(u"text"_s, true));
    EXPECT_EQ(prefs.getInt(u"missing"_s, 42), 42);
    EXPECT_EQ(prefs.getString(u"missing"_s, u"system"_s), u"system"_s);
}

TEST(QSettingsPreferences, UnwritableFileFailsLoudly)
{
    QTemporaryDir dir;
    // A directory where the file should be: the write cannot be saved.
    const QString path = dir.filePath(u"prefs.ini"_s);
    ASSERT_TRUE(QDir().mkpath(path));
    QSettingsPreferences prefs(path);
    try {
        prefs.setString(u"tessivo.theme"_s, u"dark"_s);
        FAIL() << "write did not fail";
    } catch (const AppError& error) {
        EXPECT_EQ(error.code(), u"preferences_write_failed"_s);
    }
}

} // namespace
} // namespace tessivo
