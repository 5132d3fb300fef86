/*
 * Converts helper network entries to and from JSON and picks a home network by interface name
 * prefixes. pickHomeNetwork works in two stages: it drops names starting with one of the
 * platform's virtual, tunnel or container prefixes, and if not exactly one is left it keeps only
 * LAN-style names and accepts a single match.
 */
#include "services/desktop_wake_network.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

bool startsWithAny(const QString& name, const QStringList& prefixes)
{
    return std::any_of(prefixes.begin(), prefixes.end(),
                       [&](const QString& p) { return name.startsWith(p); });
}

} // namespace

Json DesktopWakeNetwork::config() const
{
    Json out = Json::object();
    // The keys match those fromJson reads, so a network written here reads back equal.
    out["interface"] = json::toStd(interface);
    out["ipv4_cidr"] = json::toStd(ipv4Cidr);
    out["interface_hardware"] = json::toStd(interfaceHardware);
    return out;
}

DesktopWakeNetwork DesktopWakeNetwork::fromJson(const Json& object)
{
    json::requireObject(object, "家庭网络");
    return {json::requiredString(object, "interface"), json::requiredString(object, "ipv4_cidr"),
            json::requiredString(object, "interface_hardware")};
}

std::optional<DesktopWakeNetwork> pickHomeNetwork(const QList<DesktopWakeNetwork>& networks,
                                                  TargetPlatform platform)
{
    static const QStringList macDropped{u"bridge"_s, u"utun"_s, u"awdl"_s, u"llw"_s, u"vmnet"_s,
                                        u"anpi"_s,   u"gif"_s,  u"stf"_s,  u"ap"_s};
    static const QStringList macLan{u"en"_s};
    // Container, VM and tunnel interfaces of a Linux desktop.
    static const QStringList linuxDropped{u"docker"_s, u"br-"_s,   u"virbr"_s,  u"veth"_s,
                                          u"vmnet"_s,  u"vboxnet"_s, u"lxcbr"_s, u"lxdbr"_s,
                                          u"cni"_s,    u"podman"_s, u"tun"_s,   u"tap"_s,
                                          u"wg"_s,     u"zt"_s};
    static const QStringList linuxLan{u"en"_s, u"eth"_s, u"wl"_s};
    // Any platform other than Linux uses the macOS lists.
    const bool isLinux = platform == TargetPlatform::Linux;
    const QStringList& dropped = isLinux ? linuxDropped : macDropped;
    const QStringList& lan = isLinux ? linuxLan : macLan;

    QList<DesktopWakeNetwork> left;
    for (const DesktopWakeNetwork& n : networks) {
        if (!startsWithAny(n.interface, dropped)) {
            left.append(n);
        }
    }
    // On macOS, en0, utun3 and bridge100 leave only en0, which is returned without the LAN-name
    // stage.
    if (left.size() == 1) {
        return left.first();
    }
    QList<DesktopWakeNetwork> named;
    for (const DesktopWakeNetwork& n : left) {
        if (startsWithAny(n.interface, lan)) {
            named.append(n);
        }
    }
    // Two LAN names such as en0 and en1, or none at all, give no choice and leave it to the user.
    if (named.size() == 1) {
        return named.first();
    }
    return std::nullopt;
}

} // namespace tessivo
