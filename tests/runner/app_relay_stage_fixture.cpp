/*
 * Sets up real-app scenarios: listen() starts the relay, then prepare() or launch() points an
 * app's preferences at it, and each returns a gtest assertion result so the caller decides how to
 * report a failure.
 */
#include "app_relay_stage.h"

namespace tessivo::test {

::testing::AssertionResult AppRelayStage::listen()
{
    if (!m_server.listen())
        return ::testing::AssertionFailure()
               << "the relay does not listen: " << m_server.errorString().toStdString();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult AppRelayStage::prepare(const RealApp& app, const QString& theme) const
{
    if (!app.problem().isEmpty())
        return ::testing::AssertionFailure() << app.problem().toStdString();
    writeAppPreferences(app.preferencesPath(), m_relay.baseAddress(), theme);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult AppRelayStage::launch(RealApp& app, const QString& theme) const
{
    ::testing::AssertionResult prepared = prepare(app, theme);
    // A failed prepare is passed on unchanged, so its message reaches the caller and the app never
    // starts.
    if (!prepared)
        return prepared;
    if (!app.start())
        return ::testing::AssertionFailure() << "the app did not start";
    return ::testing::AssertionSuccess();
}

} // namespace tessivo::test
