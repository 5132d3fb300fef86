/*
 * Turns a server address, account and agent into fixed-length preference keys and state-folder
 * names by hashing their pipe-joined text with SHA-256. It also finds the per-user support folder
 * from HOME and XDG_DATA_HOME.
 */
#include "services/wake_helper_keys.h"

#include <QCryptographicHash>
#include <QDir>

using namespace Qt::StringLiterals;

namespace tessivo::wake_helper_keys {

namespace {

QString sha256Hex(const QString& text)
{
    // The lowercase hex digest is always 64 characters, so key and folder-name length does not
    // depend on the input.
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace

QString helperKey(const QString& apiBase, const QString& userId)
{
    return u"tessivo.wake.helper."_s + sha256Hex(apiBase + u'|' + userId);
}

QString resumeKey(const QString& apiBase, const QString& userId)
{
    return helperKey(apiBase, userId) + u".resume"_s;
}

QString stateFolderName(const QString& apiBase, const QString& userId, const QString& agentId)
{
    return sha256Hex(apiBase + u'|' + userId + u'|' + agentId);
}

QString applicationSupportDirectory(TargetPlatform platform, const QProcessEnvironment& environment)
{
    const QString home = environment.value(u"HOME"_s);
    // On macOS XDG_DATA_HOME is never read; an empty HOME gives an empty path.
    if (platform == TargetPlatform::MacOS) {
        return home.isEmpty() ? QString() : home + u"/Library/Application Support/Tessivo"_s;
    }
    const QString data = environment.value(u"XDG_DATA_HOME"_s);
    // The XDG rule: a relative value is ignored.
    if (!data.isEmpty() && QDir::isAbsolutePath(data)) {
        // cleanPath drops a trailing slash, so "/data/" gives "/data/Tessivo".
        return QDir::cleanPath(data) + u"/Tessivo"_s;
    }
    return home.isEmpty() ? QString() : home + u"/.local/share/Tessivo"_s;
}

QString applicationSupportDirectory()
{
    return applicationSupportDirectory(PlatformCapabilities::current().platform(),
                                       QProcessEnvironment::systemEnvironment());
}

} // namespace tessivo::wake_helper_keys
