#pragma once

#include <QString>

namespace tessivo {

/// Where this computer's name comes from. Both calls are quick and never
/// block on the network.
class BridgeDeviceNameSource {
public:
    virtual ~BridgeDeviceNameSource() = default;
    /// The name the user gave the computer; throws when the system has none.
    virtual QString computerName() = 0;
    /// The local host name; may be empty.
    virtual QString localHostName() = 0;
};

/// The system's names. On Linux the computer name is the "pretty" host name
/// of /etc/machine-info, the closest thing to the Mac's computer name.
class SystemDeviceNameSource : public BridgeDeviceNameSource {
public:
    explicit SystemDeviceNameSource(QString machineInfoPath = QStringLiteral("/etc/machine-info"));
    QString computerName() override;
    QString localHostName() override;

private:
    QString m_machineInfoPath;
};

} // namespace tessivo
