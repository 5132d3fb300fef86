#include "linux/login_item_handler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace tessivo::native {

using namespace Qt::StringLiterals;

namespace {

[[noreturn]] void fail(const QString& code, const QString& message)
{
    throw PlatformException(code, message);
}

/// Whether the entry's [Desktop Entry] group switches it off.
bool switchedOff(const QByteArray& contents)
{
    bool inMainGroup = false;
    for (const QByteArray& rawLine : contents.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!inMainGroup || line.startsWith('#') || equals < 0) {
            continue;
        }
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1).trimmed();
        if ((key == "Hidden" && value == "true") ||
            (key == "X-GNOME-Autostart-enabled" && value == "false")) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<QString> LoginItemHandler::autostartFolder(const QString& xdgConfigHome,
                                                         const QString& home)
{
    // The base directory rules ignore a relative XDG_CONFIG_HOME.
    if (!xdgConfigHome.isEmpty() && QDir::isAbsolutePath(xdgConfigHome)) {
        return QDir::cleanPath(xdgConfigHome + u"/autostart"_s);
    }
    if (!home.isEmpty() && QDir::isAbsolutePath(home)) {
        return QDir::cleanPath(home + u"/.config/autostart"_s);
    }
    return std::nullopt;
}

std::optional<QString> LoginItemHandler::environmentFolder()
{
    return autostartFolder(qEnvironmentVariable("XDG_CONFIG_HOME"), qEnvironmentVariable("HOME"));
}

QString LoginItemHandler::execValue(const QString& executable)
{
    if (executable.contains(u'\n') || executable.contains(u'\r')) {
        fail(u"login_item_path"_s, u"程序路径包含换行，无法设置开机启动"_s);
    }
    if (!QDir::isAbsolutePath(executable)) {
        fail(u"login_item_path"_s, u"找不到程序的完整路径，无法设置开机启动"_s);
    }
    // Quoting rule first, then the string escapes of a value, which the
    // reader undoes first: a literal backslash ends up as four.
    QString quoted;
    for (const QChar c : executable) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') {
            quoted += u'\\';
        }
        quoted += c;
    }
    quoted.replace(u"%"_s, u"%%"_s);
    quoted.replace(u"\\"_s, u"\\\\"_s);
    return u'"' + quoted + u'"';
}

LoginItemHandler::LoginItemHandler(std::optional<QString> folder, QString executable)
    : m_folder(std::move(folder)),
      m_executable(executable.isEmpty() ? QCoreApplication::applicationFilePath() : executable)
{
}

LoginItemHandler::~LoginItemHandler()
{
    if (m_registry) {
        m_registry->removeHandler(channels::loginItem);
    }
}

void LoginItemHandler::install(MethodChannelRegistry& registry)
{
    m_registry = &registry;
    registry.setHandler(channels::loginItem, [this](const QString& method, const QVariant& args) {
        return handle(method, args);
    });
}

QCoro::Task<QVariant> LoginItemHandler::handle(QString method, QVariant arguments)
{
    if (method == u"status"_s) {
        co_return status().toMap();
    }
    if (method == u"set"_s) {
        if (arguments.typeId() != QMetaType::Bool) {
            fail(u"bad_arguments"_s, u"开机启动设置参数不正确"_s);
        }
        co_return set(arguments.toBool()).toMap();
    }
    throw MissingPluginException(channels::loginItem, method);
}

QString LoginItemHandler::entryPath() const
{
    return m_folder ? QDir(*m_folder).filePath(entryFileName) : QString();
}

LoginItemState LoginItemHandler::status() const
{
    LoginItemState state;
    state.supported = m_folder.has_value();
    if (!state.supported) {
        return state;
    }
    const QFileInfo entry(entryPath());
    if (!entry.isFile()) {
        return state;
    }
    QFile file(entry.filePath());
    if (!file.open(QIODevice::ReadOnly)) {
        fail(u"login_item_read_failed"_s, u"无法读取开机启动项：%1"_s.arg(file.errorString()));
    }
    state.enabled = !switchedOff(file.readAll());
    return state;
}

LoginItemState LoginItemHandler::set(bool enabled)
{
    if (!m_folder) {
        fail(u"login_item_unsupported"_s, u"找不到开机启动目录，无法设置开机启动"_s);
    }
    const QString path = entryPath();
    if (!enabled) {
        const QFileInfo entry(path);
        // Only the entry itself goes; anything else in its place is left.
        if ((entry.isFile() || entry.isSymLink()) && !QFile::remove(path)) {
            fail(u"login_item_remove_failed"_s, u"无法关闭开机启动，请检查开机启动目录的权限"_s);
        }
        return status();
    }
    const QString exec = execValue(m_executable);
    if (!QDir().mkpath(*m_folder)) {
        fail(u"login_item_write_failed"_s, u"无法创建开机启动目录：%1"_s.arg(*m_folder));
    }
    const QByteArray contents = QByteArrayLiteral("[Desktop Entry]\n"
                                                  "Type=Application\n"
                                                  "Version=1.0\n"
                                                  "Name=Tessivo\n"
                                                  "Comment=Tessivo 远程协助\n"
                                                  "Exec=") +
                                exec.toUtf8() +
                                QByteArrayLiteral("\n"
                                                  "Terminal=false\n"
                                                  "X-GNOME-Autostart-enabled=true\n");
    // Written beside the entry and renamed over it, so a reader never sees
    // half an entry.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size() ||
        !file.commit()) {
        fail(u"login_item_write_failed"_s, u"无法写入开机启动项：%1"_s.arg(file.errorString()));
    }
    return status();
}

} // namespace tessivo::native
