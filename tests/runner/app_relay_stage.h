#pragma once

// The set-up most real-app scenarios share: a relay service on loopback and
// apps whose preferences point every server address at it.
#include "app_kit.h"

#include "support/fake_relay_service.h"
#include "support/loopback_server.h"

#include <QString>

#include <gtest/gtest.h>

namespace tessivo::test {

class AppRelayStage {
public:
    /// Starts the relay on loopback.
    ::testing::AssertionResult listen();
    /// The app's own environment came up, and its preferences now point at
    /// this relay in `theme`. Before the app starts.
    ::testing::AssertionResult prepare(const RealApp& app, const QString& theme) const;
    /// prepare(), then starts the app.
    ::testing::AssertionResult launch(RealApp& app, const QString& theme) const;

    FakeRelayService& relay() { return m_relay; }

private:
    LoopbackServer m_server;
    FakeRelayService m_relay{m_server};
};

} // namespace tessivo::test
