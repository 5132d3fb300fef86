/*
 * A SystemAppearance whose dark mode a test flips: isDark reports the stored flag and setDark
 * emits changed().
 */
#pragma once

#include "platform/system_appearance.h"

namespace tessivo::test {

/// A system appearance the test switches.
class FakeSystemAppearance final : public SystemAppearance {
    Q_OBJECT
public:
    explicit FakeSystemAppearance(bool dark = false) : m_dark(dark) {}

    bool isDark() const override { return m_dark; }
    void setDark(bool dark)
    {
        // Setting the value it already holds emits no changed() signal.
        if (dark == m_dark)
            return;
        m_dark = dark;
        Q_EMIT changed();
    }

private:
    bool m_dark;
};

} // namespace tessivo::test
