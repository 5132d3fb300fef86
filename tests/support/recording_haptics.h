#pragma once

#include "platform/haptics.h"

#include <QStringList>

namespace tessivo::test {

/// Records each feedback as "light", "medium" or "selection".
class RecordingHaptics final : public Haptics {
public:
    void lightImpact() override { calls << QStringLiteral("light"); }
    void mediumImpact() override { calls << QStringLiteral("medium"); }
    void selectionClick() override { calls << QStringLiteral("selection"); }

    QStringList calls;
};

} // namespace tessivo::test
