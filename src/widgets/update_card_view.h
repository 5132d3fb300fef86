#pragma once

#include "models/update_phase.h"
#include "models/update_release.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tessivo {

/// What the update card shows, from the holder's values.
struct UpdateCardInput {
    UpdatePhase phase = UpdatePhase::idle;
    std::optional<UpdateRelease> release;
    std::optional<QString> message;
    bool automatic = true;
    bool hasPackage = false;
    qint64 receivedBytes = 0;
    bool permissionRequired = false;
};

struct UpdateCardView {
    QString checkLabel;
    bool checkEnabled = true;
    std::optional<QString> message;
    std::optional<QString> versionLine; ///< only with a release
    QStringList notes;                  ///< "• " and each note
    bool downloading = false;
    double progress = 0;                ///< 0..1 while downloading
    QString progressText;
    std::optional<QString> downloadLabel;
    bool downloadEnabled = false;
    std::optional<QString> installLabel;
    bool installEnabled = false;
    bool showPermission = false;
    QString confirmTitle;
    QString confirmText;
};

UpdateCardView updateCardView(const UpdateCardInput& input);

/// "已下载 x / y MB", sizes in MiB with one decimal.
QString updateProgressText(qint64 received, qint64 total);

/// "Tessivo <version> 可更新".
QString updateBannerText(const UpdateRelease& release);

} // namespace tessivo
