#pragma once

// A LAN relay server on loopback fed by one raw peer, for the fuzzers of its
// request reading and of the bodies it parses, and for the tests that replay
// their corpora. Each call starts a fresh server, so an input always meets
// the same state; a broken promise aborts.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

namespace tessivo::fuzz {

/// What the peer's server allows (small, so inputs reach every limit).
struct LanWireLimits {
    static constexpr qsizetype headerBytes = 1024;
    static constexpr qsizetype bodyBytes = 512;
    static constexpr qsizetype tokenBodyBytes = 65536;
};

/// The session token the server hands the first trusted viewer: its random
/// source gives only zeros.
QByteArray lanWireToken();
/// The trust request that earns it (password included).
QByteArray lanWireTrustRequest();

/// The first byte picks how the rest is delivered: bits 0-1 split it (whole;
/// in two at the second byte's place; at every line end; in 7-byte pieces),
/// bit 2 makes the server's deadlines short and waits for them. The rest is
/// what the peer writes. The answers must parse, carry no-store, never be a
/// 5xx, come at most one per request head, end the connection after a
/// "Connection: close", and hold the header limit. Gives the statuses read.
QList<int> exerciseLanRequests(QByteArrayView input);

/// The input is a body, sent after a right trust to every route that parses
/// one (trust, input, drag path, clipboard, quality), on the desktop host's
/// server and on the mobile host's: each must be answered once, with 200,
/// 400 or 401 (404 for the drag path the desktop has not) and never by a cut
/// connection. Gives the statuses read.
QList<int> exerciseLanBodies(QByteArrayView input);

} // namespace tessivo::fuzz
