// The XDG autostart entry behind the login-item channel, in a temporary folder.
#include "linux/login_item_handler.h"
#include "native_channels.h"

#include "support/async_test_helpers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using tessivo::LoginItemState;
using tessivo::MethodChannelRegistry;
using tessivo::MissingPluginException;
using tessivo::NativeMethodChannel;
using tessivo::PlatformException;
using tessivo::native::LoginItemHandler;
using tessivo::test::runTask;

namespace {

// Yields an empty array when the file can't be opened, so a missing entry compares as empty
// instead of aborting the test.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The ASSERT only returns from this helper; the calling test keeps running after a failed open.
void writeFile(const QString& path, const QByteArray& contents)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

// Only the temporary directory exists at first; neither "config" nor "config/autostart" is
// created, so each test decides how much of the path is there.
struct LoginItemEntry : ::testing::Test {
    QTemporaryDir dir;
    QString folder = dir.filePath(u"config/autostart"_s);
    QString entry = folder + u"/tessivo.desktop"_s;

    // Runs the call and returns the message of the PlatformException it throws, also checking the
    // code is non-empty. If nothing is thrown it records a failure and returns an empty string, so
    // a caller's isEmpty check fails too.
    QString platformMessage(const std::function<void()>& call)
    {
        try {
            call();
        } catch (const PlatformException& e) {
            EXPECT_FALSE(e.code().isEmpty());
            return e.message();
        }
        ADD_FAILURE() << "no PlatformException";
        return {};
    }
};

TEST(LoginItemFolder, FollowsTheBaseDirectoryRules)
{
    struct Case {
        QString xdg;
        QString home;
        std::optional<QString> folder;
    };
    // An absolute XDG value wins and loses its trailing slash ("/xdg/" gives "/xdg/autostart"). A
    // relative one is ignored in favour of HOME, so "relative/xdg" with "/home/u" gives
    // "/home/u/.config/autostart". A relative or empty HOME then leaves no folder.
    const Case cases[] = {
        {u"/xdg"_s, u"/home/u"_s, u"/xdg/autostart"_s},
        {u"/xdg/"_s, u""_s, u"/xdg/autostart"_s},
        {u"relative/xdg"_s, u"/home/u"_s, u"/home/u/.config/autostart"_s},
        {u""_s, u"/home/u"_s, u"/home/u/.config/autostart"_s},
        {u""_s, u"home"_s, std::nullopt},
        {u""_s, u""_s, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.xdg + u" / "_s + c.home).toStdString());
        EXPECT_EQ(LoginItemHandler::autostartFolder(c.xdg, c.home), c.folder);
    }
}

TEST_F(LoginItemEntry, StatusSetStatusRoundTrip)
{
    LoginItemHandler handler(folder, u"/opt/tessivo/bin/tessivo"_s);
    // Before anything is written the first field is already true and enabled is false, though the
    // folder does not exist yet.
    EXPECT_EQ(handler.status(), (LoginItemState{true, false, false}));

    // Only "config" is made, so the set call below has to create the autostart folder itself.
    ASSERT_TRUE(QDir().mkpath(dir.filePath(u"config"_s)));
    EXPECT_EQ(runTask(handler.handle(u"set"_s, true)).toMap(),
              (LoginItemState{true, true, false}).toMap());
    EXPECT_TRUE(QFileInfo(entry).isFile());
    EXPECT_TRUE(readAll(entry).contains("\nExec=\"/opt/tessivo/bin/tessivo\"\n"));
    // The listing includes hidden files, so a leftover temporary file, such as a dot-file, would
    // show up as a third name.
    writeFile(folder + u"/other.desktop"_s, "[Desktop Entry]\n");
    // The temporary file was renamed over the entry: nothing else is left.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{u"other.desktop"_s, u"tessivo.desktop"_s}));
    EXPECT_EQ(runTask(handler.handle(u"status"_s, {})).toMap(),
              (LoginItemState{true, true, false}).toMap());

    // Setting it again replaces the entry; switching off removes only it.
    EXPECT_TRUE(handler.set(true).enabled);
    EXPECT_EQ(runTask(handler.handle(u"set"_s, false)).toMap(),
              (LoginItemState{true, false, false}).toMap());
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_TRUE(QFile::exists(folder + u"/other.desktop"_s));
    // Switching off when no entry exists reports off and throws nothing.
    EXPECT_FALSE(handler.set(false).enabled);

    // The string "true" is refused, although a bool true is accepted above.
    EXPECT_THROW(runTask(handler.handle(u"set"_s, u"true"_s)), PlatformException);
    // This handler answers "openSettings" with MissingPluginException, the same as for a method it
    // does not know.
    EXPECT_THROW(runTask(handler.handle(u"openSettings"_s, {})), MissingPluginException);
}

TEST(LoginItemExec, QuotesAndEscapesThePath)
{
    // Under the desktop-entry rules the path is wrapped in double quotes, and a quote, backtick,
    // dollar or backslash inside it gets a backslash. The whole value is then escaped again as a
    // string, doubling each backslash. So a"b becomes "/opt/a\\"b", a backslash becomes four, and
    // % is doubled to %% so it is not read as a field code.
    const std::pair<QString, QString> cases[] = {
        {u"/usr/bin/tessivo"_s, u"\"/usr/bin/tessivo\""_s},
        {u"/opt/My Apps/tessivo"_s, u"\"/opt/My Apps/tessivo\""_s},
        {u"/opt/a\"b"_s, u"\"/opt/a\\\\\"b\""_s},
        {u"/opt/a`b"_s, u"\"/opt/a\\\\`b\""_s},
        {u"/opt/$HOME/x"_s, u"\"/opt/\\\\$HOME/x\""_s},
        {u"/opt/a\\b"_s, u"\"/opt/a\\\\\\\\b\""_s},
        {u"/opt/100%/x"_s, u"\"/opt/100%%/x\""_s},
        {u"/opt/远程/it's"_s, u"\"/opt/远程/it's\""_s},
    };
    for (const auto& [path, exec] : cases) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(LoginItemHandler::execValue(path), exec);
    }
    // Line breaks can't be written into a one-line value, and a relative path is refused as well.
    for (const QString& bad : {u"/opt/a\nb"_s, u"/opt/a\rb"_s, u"tessivo"_s}) {
        EXPECT_THROW(LoginItemHandler::execValue(bad), PlatformException);
    }
}

TEST_F(LoginItemEntry, WrittenEntriesPassTheValidator)
{
    const QString validator = QStandardPaths::findExecutable(u"desktop-file-validate"_s);
    // The test is skipped, not failed, on machines without the validator.
    if (validator.isEmpty()) {
        GTEST_SKIP() << "desktop-file-validate is not installed (scripts/install-deps)";
    }
    // The second path puts every character the escaping handles into one entry.
    for (const QString& path : {u"/usr/bin/tessivo"_s, u"/opt/My $Apps/a\"b`c\\d%e/tessivo"_s}) {
        SCOPED_TRACE(path.toStdString());
        LoginItemHandler handler(folder, path);
        ASSERT_TRUE(handler.set(true).enabled);
        QProcess validate;
        validate.start(validator, {entry});
        ASSERT_TRUE(validate.waitForFinished(20000));
        EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().toStdString();
        const QByteArray output =
            validate.readAllStandardOutput() + validate.readAllStandardError();
        // The output is checked for "error" as well as the exit code being zero.
        EXPECT_FALSE(output.contains("error")) << output.toStdString();
    }
}

TEST_F(LoginItemEntry, SwitchedOffEntriesAndBlockedFoldersReadAsOff)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    LoginItemHandler handler(folder, u"/usr/bin/tessivo"_s);
    // Hidden=true, with or without spaces around "=", and X-GNOME-Autostart-enabled=false read as
    // off. A Hidden key in another group does not count, and an empty file, or one with no
    // switch-off key, reads as on.
    const std::pair<QByteArray, bool> cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=x\n", true},
        {"[Desktop Entry]\nHidden=true\n", false},
        {"[Desktop Entry]\nHidden = true\n", false},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nHidden=false\nX-GNOME-Autostart-enabled=true\n", true},
        {"[Desktop Entry]\nExec=x\n[Desktop Action a]\nHidden=true\n", true},
        {"", true},
    };
    for (const auto& [contents, enabled] : cases) {
        SCOPED_TRACE(contents.toStdString());
        writeFile(entry, contents);
        EXPECT_EQ(handler.status().enabled, enabled);
    }
    // A folder in the entry's place is not an entry, and switching off leaves it.
    QFile::remove(entry);
    // mkpath creates a directory at the entry's own path.
    ASSERT_TRUE(QDir().mkpath(entry));
    EXPECT_FALSE(handler.status().enabled);
    // Switching off removes only a file, so the directory survives the call, as the next line
    // checks.
    EXPECT_FALSE(handler.set(false).enabled);
    EXPECT_TRUE(QFileInfo(entry).isDir());

    // A file where the folder should be makes switching on fail with a message.
    const QString blocked = dir.filePath(u"blocked"_s);
    // A plain file named "blocked" means "blocked/autostart" can never be created.
    writeFile(blocked, "not a folder");
    LoginItemHandler blockedHandler(blocked + u"/autostart"_s, u"/usr/bin/tessivo"_s);
    EXPECT_FALSE(platformMessage([&] { blockedHandler.set(true); }).isEmpty());
    // After the failed switch-on, the state is the same as for a missing entry.
    EXPECT_EQ(blockedHandler.status(), (LoginItemState{true, false, false}));

    // Without any folder nothing is supported and switching on fails.
    LoginItemHandler nowhere(std::nullopt, u"/usr/bin/tessivo"_s);
    // With no folder at all the status is the default-constructed state, not the {true, false,
    // false} seen above.
    EXPECT_EQ(nowhere.status(), LoginItemState{});
    EXPECT_FALSE(platformMessage([&] { nowhere.set(true); }).isEmpty());
    // A path with a line break is refused before anything is written.
    LoginItemHandler broken(folder, u"/opt/a\nb"_s);
    // Clears the directory left at the entry path, so the exists check below sees only what the
    // broken handler might have written.
    QFile::remove(entry);
    QDir(entry).removeRecursively();
    EXPECT_FALSE(platformMessage([&] { broken.set(true); }).isEmpty());
    EXPECT_FALSE(QFile::exists(entry));
}

// XDG_CONFIG_HOME is changed before registerChannels runs, so the handler it sets up uses the
// temporary folder; the old value is put back at the end.
TEST(LoginItemChannel, RegisteredChannelsAnswerThroughTheNativeChannel)
{
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const bool hadConfigHome = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
    const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    tessivo::native::registerChannels();
    // Unlike the tile test, no registry is passed here; the channel is answered by what
    // registerChannels set up.
    NativeMethodChannel channel(tessivo::channels::loginItem);
    const QVariantMap on = runTask(channel.invokeMethod(u"set"_s, true)).toMap();
    EXPECT_EQ(LoginItemState::fromMap(on), (LoginItemState{true, true, false}));
    EXPECT_TRUE(QFileInfo(config.filePath(u"autostart/tessivo.desktop"_s)).isFile());
    EXPECT_EQ(LoginItemState::fromMap(runTask(channel.invokeMethod(u"status"_s))),
              (LoginItemState{true, true, false}));
    // Switching off at the end also removes the entry it wrote.
    EXPECT_FALSE(LoginItemState::fromMap(runTask(channel.invokeMethod(u"set"_s, false))).enabled);
    if (hadConfigHome) {
        qputenv("XDG_CONFIG_HOME", previous);
    } else {
        qunsetenv("XDG_CONFIG_HOME");
    }
}

} // namespace
