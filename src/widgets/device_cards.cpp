#include "widgets/device_cards.h"

#include "ui/format_device_id.h"
#include "ui/ts_device_glyph.h"
#include "ui/ts_icon_view.h"
#include "ui/ts_icons.h"
#include "ui/ts_label.h"
#include "ui/ts_palette.h"
#include "ui/ts_status_pill.h"
#include "ui/ts_style.h"
#include "ui/ts_tone.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo {

QPushButton* devicePrimaryButton(const DevicePrimaryAction& action, std::function<void()> onPress,
                                 QWidget* parent)
{
    if (action.kind == DevicePrimaryAction::Kind::none) {
        return nullptr;
    }
    auto* button = new QPushButton(action.label, parent);
    button->setObjectName(action.kind == DevicePrimaryAction::Kind::power ? u"devicePowerButton"_s
                                                                         : u"deviceConnectButton"_s);
    button->setAccessibleName(action.label);
    TsStyle::setButtonKind(button, TsButtonKind::filled);
    if (action.kind == DevicePrimaryAction::Kind::power) {
        button->setIcon(TsIcons::icon(TsIcon::power, &TsPalette::card));
        // A filled button takes the brand colour; this one is the power colour.
        TsPalette palette = TsPalette::of(parent);
        palette.brand = palette.power;
        TsPalette::install(button, palette);
    }
    button->setMinimumSize(action.minimumSize);
    button->setEnabled(action.enabled);
    QObject::connect(button, &QPushButton::clicked, button, [onPress = std::move(onPress)] {
        if (onPress) {
            onPress();
        }
    });
    return button;
}

namespace {

TsLabel* nameLabel(const DeviceDirectoryEntry& entry, QWidget* parent)
{
    auto* name = new TsLabel(entry.name, TsTextRole::titleSmall, parent);
    name->setObjectName(u"deviceCardName"_s);
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return name;
}

QWidget* favoriteStar(QWidget* parent)
{
    auto* star = new TsIconView(TsIcon::starFilled, 16, &TsPalette::warning, parent);
    star->setObjectName(u"deviceFavoriteStar"_s);
    star->setAccessibleName(u"收藏"_s);
    return star;
}

QWidget* listContent(const DeviceCardModel& model, std::function<void()> onAction)
{
    const DeviceDirectoryEntry& e = model.entry;
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new TsDeviceGlyph(e.platform, e.online, 44, content));
    auto* middle = new QVBoxLayout;
    middle->setSpacing(4);
    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    top->addWidget(nameLabel(e, content), 1);
    if (e.favorite) {
        top->addWidget(favoriteStar(content));
    }
    middle->addLayout(top);
    auto* subtitle = new TsLabel(deviceSubtitle(e, model.status.label, model.abilities),
                                 TsTextRole::bodySmall, content);
    subtitle->setObjectName(u"deviceCardSubtitle"_s);
    subtitle->setColor(tsToneTextColor(model.status.tone, &TsPalette::textTertiary));
    subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    middle->addWidget(subtitle);
    row->addLayout(middle, 1);
    if (QPushButton* button = devicePrimaryButton(model.action, std::move(onAction), content)) {
        row->addWidget(button);
    } else {
        auto* chevron = new TsIconView(TsIcon::chevronRight, 20, &TsPalette::textTertiary, content);
        chevron->setObjectName(u"deviceCardChevron"_s);
        row->addWidget(chevron);
    }
    return content;
}

QWidget* gridContent(const DeviceCardModel& model, std::function<void()> onAction)
{
    const DeviceDirectoryEntry& e = model.entry;
    auto* content = new QWidget;
    content->setFixedHeight(DeviceGridCard::innerHeight);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(new TsDeviceGlyph(e.platform, e.online, 44, content));
    top->addStretch(1);
    if (e.favorite) {
        top->addWidget(favoriteStar(content));
    }
    auto* pill = new TsStatusPill(model.status.label, model.status.tone, true, content);
    pill->setObjectName(u"deviceStatusPill"_s);
    top->addWidget(pill, 0, Qt::AlignVCenter);
    column->addLayout(top);
    column->addSpacing(14);
    column->addWidget(nameLabel(e, content));
    column->addSpacing(4);
    QStringList line;
    const TsPlatform platform = tsPlatformOf(e.platform);
    if (platform != TsPlatform::unknown) {
        line << tsPlatformName(platform);
    }
    line << formatDeviceId(e.deviceId);
    auto* idLine = new TsLabel(line.join(u" · "_s), TsTextRole::bodySmall, content);
    idLine->setObjectName(u"deviceCardIdLine"_s);
    idLine->setColor(&TsPalette::textTertiary);
    idLine->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(idLine);
    column->addStretch(1);
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(8);
    auto* hint = new TsLabel(deviceGridHint(e, model.abilities), TsTextRole::bodySmall, content);
    hint->setObjectName(u"deviceCardHint"_s);
    hint->setColor(&TsPalette::textSecondary);
    hint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bottom->addWidget(hint, 1);
    if (QPushButton* button = devicePrimaryButton(model.action, std::move(onAction), content)) {
        bottom->addWidget(button);
    }
    column->addLayout(bottom);
    return content;
}

} // namespace

DeviceListCard::DeviceListCard(const DeviceCardModel& model, std::function<void()> onTap,
                               std::function<void()> onAction, QWidget* parent)
    : TsCard(listContent(model, std::move(onAction)), QMargins(14, 12, 14, 12), std::move(onTap),
             std::nullopt, 16, parent)
{
    setObjectName(u"deviceListCard"_s);
    setAccessibleName(model.entry.name);
}

DeviceGridCard::DeviceGridCard(const DeviceCardModel& model, std::function<void()> onTap,
                               std::function<void()> onAction, QWidget* parent)
    : TsCard(gridContent(model, std::move(onAction)), QMargins(16, 16, 16, 16), std::move(onTap),
             std::nullopt, 16, parent)
{
    setObjectName(u"deviceGridCard"_s);
    setAccessibleName(model.entry.name);
}

} // namespace tessivo
