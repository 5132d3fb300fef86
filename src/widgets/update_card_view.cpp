/*
 * Turns the update holder's state into the texts, flags and progress the update card shows, and
 * builds the banner and progress strings. Nothing here touches widgets, so these rules work on
 * plain values alone.
 */
#include "widgets/update_card_view.h"

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

// Bytes to MiB with one decimal: 5,242,880 bytes gives 5.0 and 1,572,864 gives 1.5.
QString mib(qint64 bytes)
{
    return QString::number(static_cast<double>(bytes) / 1048576.0, 'f', 1);
}

} // namespace

QString updateProgressText(qint64 received, qint64 total)
{
    return u"已下载 "_s + mib(received) + u" / "_s + mib(total) + u" MB"_s;
}

QString updateBannerText(const UpdateRelease& release)
{
    return u"Tessivo "_s + release.version().toString() + u" 可更新"_s;
}

UpdateCardView updateCardView(const UpdateCardInput& input)
{
    // Checking, downloading and opening count as busy and disable every action.
    const bool busy = input.phase == UpdatePhase::checking ||
                      input.phase == UpdatePhase::downloading || input.phase == UpdatePhase::opening;
    UpdateCardView view;
    view.checkLabel = input.phase == UpdatePhase::checking ? u"正在检查…"_s : u"检查更新"_s;
    view.checkEnabled = !busy;
    view.message = input.message;
    // Without a release only the check label, its state and the message are set; versionLine stays
    // empty, which hides the release area.
    if (!input.release) {
        return view;
    }
    const UpdateRelease& release = *input.release;
    // A release whose id is ios is a store release: it gets no download button and its install
    // leads to the App Store.
    const bool store = release.id() == u"ios"_s;
    QString line = u"可用版本 "_s + release.version().toString();
    // A build number, if present, goes in brackets after the version; build 42 adds " (42)".
    if (release.version().buildNumber()) {
        line += u" ("_s + QString::number(*release.version().buildNumber()) + u")"_s;
    }
    view.versionLine = line;
    for (const QString& note : release.releaseNotes()) {
        view.notes.append(u"• "_s + note);
    }
    view.confirmTitle = store ? u"前往 App Store"_s : u"安装更新"_s;
    view.confirmText = store ? u"将在 App Store 中完成更新。"_s
                             : u"安装可能需要关闭Tessivo，并中断正在进行的屏幕共享。请先保存工作，按系统提示完成安装。"_s;
    if (input.phase == UpdatePhase::downloading) {
        view.downloading = true;
        // The fraction is clamped to 0..1 and a size of 0 or less shows 0; 3 MiB of 12 MiB gives
        // 0.25.
        view.progress = release.bytes() > 0 ? std::clamp(static_cast<double>(input.receivedBytes) /
                                                             static_cast<double>(release.bytes()),
                                                         0.0, 1.0)
                                            : 0.0;
        view.progressText = updateProgressText(input.receivedBytes, release.bytes());
        // Returns before the buttons and the permission flag, so during a download only its
        // progress shows.
        return view;
    }
    if (!store) {
        view.downloadLabel = input.hasPackage ? u"重新下载"_s : u"下载更新"_s;
        view.downloadEnabled = !busy;
    }
    // Install appears once a package exists, and always for a store release.
    if (input.hasPackage || store) {
        view.installLabel = store ? u"前往 App Store 更新"_s : u"安装更新"_s;
        view.installEnabled = !busy;
    }
    view.showPermission = input.permissionRequired;
    return view;
}

} // namespace tessivo
