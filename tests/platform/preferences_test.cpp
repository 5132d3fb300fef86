/*
 * Exercises the INI-backed preferences store. String, bool and int values must survive closing and
 * reopening the file, and a key stored as one type must read as absent, or as the given default,
 * when asked for as another. A write that cannot be saved must throw AppError with code
 * preferences_write_failed and leave the stored value in place. A damaged file reports
 * unreadableAtOpen and keeps its readable entries, and the first write rewrites the file without
 * the damage. Small helpers read and write raw file bytes and turn a write's failure into a bool.
 */
#include "models/app_error.h"
#include "platform/qsettings_preferences.h"

#include "support/read_only_folder.h"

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
    // The sub folder does not exist yet, so the store has to create it on first write.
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
        // The first instance is destroyed at the end of this block, before a second one reads the
        // same file.
        QSettingsPreferences prefs(path);
        for (const auto& [key, value] : texts) {
            prefs.setString(key, value);
        }
        prefs.setBool(u"tessivo.auto_accept"_s, true);
        // A value above the 32-bit range checks that ints are kept as 64-bit.
        prefs.setInt(u"updates.nextCheck"_s, 1735689600123LL);
        prefs.setInt(u"negative"_s, -7);
        prefs.setString(u"gone"_s, u"x"_s);
        prefs.remove(u"gone"_s);
        // Removing a key that was never set must not throw.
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
    // A stored empty string counts as present, unlike a removed key.
    EXPECT_TRUE(prefs.contains(u"empty"_s));
    EXPECT_TRUE(prefs.keys().contains(u"tessivo.connection_logs"_s));
}

// getBool and getInt on text, and getBool on a number, come back absent. A stored false reads as
// false, not as absent. The overloads that take a default return it both for a type mismatch and
// for a missing key.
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
    // A directory at the file's path means the file can never be written.
    ASSERT_TRUE(QDir().mkpath(path));
    QSettingsPreferences prefs(path);
    try {
        prefs.setString(u"tessivo.theme"_s, u"dark"_s);
        // Reached only if the write returned without throwing.
        FAIL() << "write did not fail";
    } catch (const AppError& error) {
        EXPECT_EQ(error.code(), u"preferences_write_failed"_s);
    }
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    // An empty array when the file cannot be opened.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // An ASSERT inside a void helper returns only from the helper; the calling test goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// True only when the write throws AppError, whose code is checked here too. No throw gives false,
// and other exceptions pass through.
bool writeFails(const std::function<void()>& write)
{
    try {
        write();
    } catch (const AppError& error) {
        EXPECT_EQ(error.code(), u"preferences_write_failed"_s);
        return true;
    }
    return false;
}

// What a hand edit or a power loss leaves: the readable values stay, and
// every write is judged on its own (the unreadable part is no failed write).
TEST(QSettingsPreferences, DamagedFileKeepsWhatReadsAndTakesEveryWrite)
{
    const struct {
        const char* name;
        QByteArray bytes;
        QMap<QString, QString> readable;
    } cases[] = {
        {"a line without '='",
         "[General]\ntessivo.theme=dark\nmy own note\ntessivo.signaling_server=https://a.example\n",
         {{u"tessivo.theme"_s, u"dark"_s},
          {u"tessivo.signaling_server"_s, u"https://a.example"_s}}},
        {"512 NUL bytes", QByteArray(512, '\0'), {}},
        {"NUL bytes after what was written",
         "[General]\ntessivo.theme=light\n" + QByteArray(512, '\0'),
         {{u"tessivo.theme"_s, u"light"_s}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"prefs.ini"_s);
        writeBytes(path, c.bytes);
        {
            QSettingsPreferences prefs(path);
            // All three kinds of damage must be reported when the file is opened.
            EXPECT_TRUE(prefs.unreadableAtOpen());
            for (auto it = c.readable.cbegin(); it != c.readable.cend(); ++it) {
                EXPECT_EQ(prefs.getString(it.key()), std::optional<QString>(it.value()));
            }
            // Writes must still succeed on a damaged file.
            EXPECT_FALSE(
                writeFails([&] { prefs.setString(u"tessivo.device_id"_s, u"123456789"_s); }));
            EXPECT_FALSE(writeFails([&] { prefs.setBool(u"tessivo.auto_accept"_s, true); }));
            EXPECT_FALSE(writeFails([&] { prefs.remove(u"tessivo.auto_accept"_s); }));
            EXPECT_EQ(prefs.getString(u"tessivo.device_id"_s),
                      std::optional<QString>(u"123456789"_s));
        }
        // The first write left the unreadable part out of the file.
        const QByteArray repaired = fileBytes(path);
        // The rewritten file holds neither the NUL bytes nor the line without '='.
        EXPECT_FALSE(repaired.contains('\0'));
        EXPECT_FALSE(repaired.contains("my own note"));
        QSettingsPreferences reopened(path);
        EXPECT_FALSE(reopened.unreadableAtOpen());
        QMap<QString, QString> expected = c.readable;
        expected.insert(u"tessivo.device_id"_s, u"123456789"_s);
        QMap<QString, QString> stored;
        for (const QString& key : reopened.keys()) {
            stored.insert(key, reopened.getString(key).value_or(u"<none>"_s));
        }
        // What is left is the readable entries plus the device id. auto_accept is missing because
        // it was removed after being set.
        EXPECT_EQ(stored, expected);
    }
}

// A folder that cannot be written: each write fails and the value reads as
// stored; once the folder can be written again, writes go through.
TEST(QSettingsPreferences, FailedWriteLeavesTheStoredValue)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(u"Tessivo"_s);
    const QString path = folder + u"/prefs.ini"_s;
    {
        // The first instance creates the folder and stores dark before the folder is made
        // read-only.
        QSettingsPreferences first(path);
        first.setString(u"tessivo.theme"_s, u"dark"_s);
    }
    QSettingsPreferences prefs(path);
    {
        ReadOnlyFolder readOnly(folder);
        // An empty problem is a precondition: otherwise the folder is not read-only and the
        // failures below would not happen.
        ASSERT_TRUE(readOnly.problem().isEmpty()) << readOnly.problem().toStdString();
        EXPECT_TRUE(writeFails([&] { prefs.setString(u"tessivo.theme"_s, u"light"_s); }));
        // A failed write leaves the old value readable from this instance too, not only on disk.
        EXPECT_EQ(prefs.getString(u"tessivo.theme"_s), std::optional<QString>(u"dark"_s));
        EXPECT_TRUE(writeFails([&] { prefs.setString(u"tessivo.relay_server"_s, u"r:1"_s); }));
        EXPECT_FALSE(prefs.contains(u"tessivo.relay_server"_s));
        EXPECT_TRUE(writeFails([&] { prefs.remove(u"tessivo.theme"_s); }));
        EXPECT_EQ(prefs.getString(u"tessivo.theme"_s), std::optional<QString>(u"dark"_s));
    }
    // Once the read-only scope ends, writes go through again; the reopened file has the new key,
    // dark kept, and no relay server.
    EXPECT_FALSE(writeFails([&] { prefs.setString(u"tessivo.signaling_server"_s, u"s:1"_s); }));
    QSettingsPreferences reopened(path);
    EXPECT_EQ(reopened.getString(u"tessivo.theme"_s), std::optional<QString>(u"dark"_s));
    EXPECT_EQ(reopened.getString(u"tessivo.signaling_server"_s), std::optional<QString>(u"s:1"_s));
    EXPECT_FALSE(reopened.contains(u"tessivo.relay_server"_s));
}

} // namespace
} // namespace tessivo
