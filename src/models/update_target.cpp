/*
 * Describes the running build's platform and processor and turns them into the in-app update
 * package name. current() fixes both at compile time and falls back to Qt's build architecture on
 * other processors. packageFileName accepts only macOS and Linux on arm64 or x64; every other pair
 * gets no name, so fromManifest reports no in-app update.
 */
#include "models/update_target.h"

#include "models/app_version.h"

#include <QSysInfo>
#include <QtGlobal>

using namespace Qt::StringLiterals;

namespace tessivo {

UpdateTarget UpdateTarget::current()
{
#if defined(Q_OS_MACOS)
    const QString platform = u"macos"_s;
#elif defined(Q_OS_LINUX)
    const QString platform = u"linux"_s;
#elif defined(Q_OS_WIN)
    const QString platform = u"windows"_s;
#else
    const QString platform = u"unknown"_s;
#endif
#if defined(Q_PROCESSOR_X86_64)
    const QString arch = u"x64"_s;
#elif defined(Q_PROCESSOR_ARM_64)
    const QString arch = u"arm64"_s;
#else
    const QString arch = QSysInfo::buildCpuArchitecture();
#endif
    return {platform, arch};
}

std::optional<QString> UpdateTarget::packageFileName(const AppVersion& version) const
{
    QString suffix;
    if (platform == u"macos"_s && arch == u"arm64"_s) {
        suffix = u"macos-arm64.dmg"_s;
    } else if (platform == u"macos"_s && arch == u"x64"_s) {
        suffix = u"macos-x64.zip"_s;
    } else if (platform == u"linux"_s && (arch == u"arm64"_s || arch == u"x64"_s)) {
        suffix = u"linux-"_s + arch + u".deb"_s;
    } else {
        return std::nullopt;
    }
    // For example, if version.toString() gives 1.2.0 on macOS x64, the name is
    // Tessivo-1.2.0-macos-x64.zip.
    return u"Tessivo-"_s + version.toString() + u"-"_s + suffix;
}

} // namespace tessivo
