/*
 * Picks the IPv4 address to tell LAN viewers by ranking interface names. A LAN-like name ranks 0,
 * an unknown one 1, and the worst rank goes to tunnel, bridge and loopback names (desktop table)
 * or cellular names (mobile table). The first address of the best rank wins.
 */
#include "services/lan_address_choice.h"

#include <QNetworkInterface>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

int score(const QString& interfaceName)
{
    const QString name = interfaceName.toLower();
    // Substring tests run in order, so a name containing "en" ranks 0 before the tunnel list is
    // reached; "utun0" has none of these parts and ranks 3.
    for (const auto& part : {u"en"_s, u"eth"_s, u"wlan"_s, u"wifi"_s}) {
        if (name.contains(part)) {
            return 0;
        }
    }
    for (const auto& part : {u"utun"_s, u"bridge"_s, u"lo"_s}) {
        if (name.contains(part)) {
            return 3;
        }
    }
    return 1;
}

int mobileScore(const QString& interfaceName)
{
    const QString name = interfaceName.toLower();
    for (const auto& part : {u"wlan"_s, u"wifi"_s, u"eth"_s, u"en"_s, u"ap"_s}) {
        if (name.contains(part)) {
            return 0;
        }
    }
    for (const auto& part : {u"rmnet"_s, u"ccmni"_s, u"pdp"_s, u"cell"_s, u"mobile"_s}) {
        if (name.contains(part)) {
            return 2;
        }
    }
    return 1;
}

} // namespace

QList<LanNetworkInterface> systemLanInterfaces()
{
    QList<LanNetworkInterface> result;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        LanNetworkInterface entry{interface.name(), {}};
        for (const QNetworkAddressEntry& address : interface.addressEntries()) {
            const QHostAddress ip = address.ip();
            if (!ip.isLoopback() && !ip.isLinkLocal()) {
                entry.addresses.append(ip);
            }
        }
        result.append(entry);
    }
    return result;
}

std::optional<QString> resolveLocalIpv4(const LanInterfaceLister& interfaces,
                                        LanAddressScores scores)
{
    try {
        std::optional<QString> best;
        int bestScore = 0;
        for (const LanNetworkInterface& interface : interfaces()) {
            const int s = scores == LanAddressScores::mobile ? mobileScore(interface.name)
                                                              : score(interface.name);
            for (const QHostAddress& address : interface.addresses) {
                const QString text = address.toString();
                // The dot test drops IPv6 text such as fe80::1.
                if (address.isLoopback() || !text.contains(u'.')) {
                    continue;
                }
                if (!best || s < bestScore) {
                    best = text;
                    bestScore = s;
                }
            }
        }
        return best;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace tessivo
