#include "services/bridge_device_name_source.h"

#include <QFile>
#include <QSysInfo>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace tessivo {

SystemDeviceNameSource::SystemDeviceNameSource(QString machineInfoPath)
    : m_machineInfoPath(std::move(machineInfoPath))
{
}

QString SystemDeviceNameSource::computerName()
{
    QFile file(m_machineInfoPath);
    if (file.open(QIODevice::ReadOnly | QIODevice::Text) && file.size() < 64 * 1024) {
        const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
        for (const QString& line : lines) {
            if (!line.startsWith(u"PRETTY_HOSTNAME="_s)) {
                continue;
            }
            QString value = line.mid(16).trimmed();
            if (value.size() >= 2 && (value.startsWith(u'"') || value.startsWith(u'\'')) &&
                value.endsWith(value.front())) {
                value = value.mid(1, value.size() - 2);
            }
            if (!value.trimmed().isEmpty()) {
                return value;
            }
        }
    }
    throw std::runtime_error("no computer name");
}

QString SystemDeviceNameSource::localHostName()
{
    return QSysInfo::machineHostName();
}

} // namespace tessivo
