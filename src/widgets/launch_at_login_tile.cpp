/*
 * Builds the launch-at-login settings row: a tile with a switch, and a text button beneath it that
 * opens the system's login-item settings. One LaunchAtLoginController drives it. Each of its
 * `changed` signals calls `refresh`, which recomputes the view and pushes the subtitle, checked
 * and enabled states and the button's visibility into the widgets. Clicks spawn the controller's
 * coroutines, and a refused change is shown in a snack bar found through the holder context.
 */
#include "widgets/launch_at_login_tile.h"

#include "providers/holder_context.h"
#include "ui/ts_label.h"
#include "ui/ts_style.h"
#include "ui/ts_switch.h"
#include "ui/ts_tile.h"
#include "utils/spawn.h"
#include "widgets/launch_at_login_controller.h"
#include "widgets/snack_bar.h"
#include "widgets/snack_bar_host.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo {

LaunchAtLoginTile::LaunchAtLoginTile(LoginItemService& service, QWidget* parent,
                                     const PlatformCapabilities& platform)
    : QWidget(parent), m_controller(new LaunchAtLoginController(service, this)),
      m_switch(new TsSwitch(false)), m_settings(new QPushButton(u"打开登录项设置"_s, this))
{
    const QString title = launchAtLoginTitle(platform);
    m_switch->setAccessibleName(title);
    // Built from an empty state, so the tile starts with the default subtitle until `load`
    // reports.
    m_tile = new TsTile(TsIcon::power, title, launchAtLoginView({}, false, false).subtitle,
                        m_switch, {}, TsTone::brand, false, this);
    TsStyle::setButtonKind(m_settings, TsButtonKind::text);
    m_settings->setAccessibleName(m_settings->text());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_tile);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(16, 0, 12, 8);
    buttonRow->addStretch(1);
    buttonRow->addWidget(m_settings);
    column->addLayout(buttonRow);

    connect(m_controller, &LaunchAtLoginController::changed, this, &LaunchAtLoginTile::refresh);
    connect(m_controller, &LaunchAtLoginController::failed, this, [this](const QString& text) {
        // Without a snack bar host in the holder context, the failure text is not shown.
        if (SnackBarHost* host = SnackBarHost::ofContext(HolderContext::of(this))) {
            host->show(text);
        }
    });
    connect(m_switch, &TsSwitch::clicked, this, [this](bool checked) {
        spawn(m_controller->change(checked), u"login item change"_s);
        // The switch flips itself on a click; this resets it to the controller's view, so a click
        // that `change` ignored does not leave it flipped.
        refresh();
    });
    connect(m_settings, &QPushButton::clicked, this,
            [this] { spawn(m_controller->openSettings(), u"login item settings"_s); });
    refresh();
    // Started after the connections, so the `changed` that `load` emits reaches `refresh`.
    spawn(m_controller->load(), u"login item status"_s);
}

void LaunchAtLoginTile::refresh()
{
    const LaunchAtLoginView view = launchAtLoginView(
        m_controller->state(), m_controller->busy(), m_controller->unavailable());
    // The subtitle is set only when the tile exposes a subtitle label.
    if (m_tile->subtitleLabel() != nullptr) {
        m_tile->subtitleLabel()->setText(view.subtitle);
    }
    m_switch->setChecked(view.switchOn);
    m_switch->setEnabled(view.switchActive);
    m_settings->setVisible(view.settingsButton);
}

} // namespace tessivo
