/*
 * Builds and updates the device cards of the list and the grid. DeviceCard holds the current
 * DeviceCardModel and the parts both layouts share. Each subclass lays those parts out once in its
 * constructor and redraws them from the model in showModel, which setModel calls after storing a
 * new model. showAction makes, restyles in place or removes the primary button according to the
 * model's DevicePrimaryAction, so a card can take new models without being rebuilt. Taps and
 * presses hand out the model shown at that moment.
 */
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
#include "widgets/keyed_widgets.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tessivo {

namespace {

void styleDevicePrimaryButton(QPushButton* button, const DevicePrimaryAction& action)
{
    const bool power = action.kind == DevicePrimaryAction::Kind::power;
    // The two object names let the style sheet tell the two kinds apart.
    button->setObjectName(power ? u"devicePowerButton"_s : u"deviceConnectButton"_s);
    if (power) {
        button->setIcon(TsIcons::icon(TsIcon::power, &TsPalette::card));
        // A filled button takes the brand colour; this one is the power colour.
        TsPalette palette = TsPalette::of(button->parentWidget());
        // The copy starts from the parent's palette, so only brand differs from what the button
        // would otherwise inherit.
        palette.brand = palette.power;
        TsPalette::install(button, palette);
    } else {
        // Switching back to connect drops the icon and the palette installed for power.
        button->setIcon(QIcon());
        TsPalette::clear(button);
    }
    // The stored kind lets updateDevicePrimaryButton restyle only when the kind changes.
    button->setProperty("deviceActionKind", int(action.kind));
}

} // namespace

QPushButton* devicePrimaryButton(const DevicePrimaryAction& action, std::function<void()> onPress,
                                 QWidget* parent)
{
    if (action.kind == DevicePrimaryAction::Kind::none) {
        // Kind none means no button, and callers must handle the null.
        return nullptr;
    }
    auto* button = new QPushButton(action.label, parent);
    button->setAccessibleName(action.label);
    TsStyle::setButtonKind(button, TsButtonKind::filled);
    styleDevicePrimaryButton(button, action);
    button->setMinimumSize(action.minimumSize);
    button->setEnabled(action.enabled);
    // The button is the connection's context, so the handler goes away with the button. An empty
    // onPress makes a press do nothing.
    QObject::connect(button, &QPushButton::clicked, button, [onPress = std::move(onPress)] {
        if (onPress) {
            onPress();
        }
    });
    return button;
}

void updateDevicePrimaryButton(QPushButton* button, const DevicePrimaryAction& action,
                               QWidget* focusKeeper)
{
    if (button->property("deviceActionKind").toInt() != int(action.kind)) {
        styleDevicePrimaryButton(button, action);
    }
    // The text and the accessible name are reset together and only on change, so they always
    // match.
    if (button->text() != action.label) {
        button->setText(action.label);
        button->setAccessibleName(action.label);
    }
    button->setMinimumSize(action.minimumSize);
    // At the call in showAction the card passes itself as focusKeeper.
    setEnabledKeepingFocus(button, action.enabled, focusKeeper);
}

DeviceCard::DeviceCard(QWidget* content, QMargins padding, const DeviceCardModel& model,
                       Handler onTap, Handler onAction, QWidget* parent)
    : TsCard(content, padding,
             // The card outlives many models: a tap reads the one shown now.
             [this, onTap = std::move(onTap)] {
                 // The lambda captures this and reads m_model at tap time, so a tap after setModel
                 // reports the new model.
                 if (onTap) {
                     onTap(m_model);
                 }
             },
             std::nullopt, 16, parent),
      m_model(model), m_onAction(std::move(onAction))
{
    setAccessibleName(model.entry.name);
}

void DeviceCard::makeParts(QWidget* content, int glyphSize)
{
    const DeviceDirectoryEntry& e = m_model.entry;
    m_glyph = new TsDeviceGlyph(e.platform, e.online, glyphSize, content);
    m_name = new TsLabel(e.name, TsTextRole::titleSmall, content);
    m_name->setObjectName(u"deviceCardName"_s);
    // The Ignored horizontal policy lets the layout give the name less width than its text asks
    // for, so a long name cannot widen the card.
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The star is always created; showShared shows it only for favourites.
    m_star = new TsIconView(TsIcon::starFilled, 16, &TsPalette::warning, content);
    m_star->setObjectName(u"deviceFavoriteStar"_s);
    m_star->setAccessibleName(u"收藏"_s);
}

void DeviceCard::setModel(const DeviceCardModel& model)
{
    // m_model must be stored first, because showModel reads only it.
    m_model = model;
    showModel();
}

void DeviceCard::showShared()
{
    const DeviceDirectoryEntry& e = m_model.entry;
    setAccessibleName(e.name);
    m_glyph->setDevice(e.platform, e.online);
    m_name->setText(e.name);
    m_star->setVisible(e.favorite);
}

// slot and index say where a new button goes; each subclass passes its own layout and position.
void DeviceCard::showAction(QBoxLayout* slot, int index)
{
    const DevicePrimaryAction& action = m_model.action;
    if (action.kind == DevicePrimaryAction::Kind::none) {
        if (m_button != nullptr) {
            // If the button had focus and the card accepts focus, focus moves to the card before
            // the button goes, so keyboard focus stays on this card.
            if (m_button->hasFocus() && focusPolicy() != Qt::NoFocus) {
                setFocus(Qt::OtherFocusReason);
            }
            slot->removeWidget(m_button);
            m_button->hide();
            // deleteLater defers destruction to the event loop, so a model change made inside the
            // button's own click handler does not destroy the button while that handler runs.
            m_button->deleteLater();
            m_button = nullptr;
        }
        return;
    }
    if (m_button != nullptr) {
        // An existing button is updated in place, so it stays the same widget across models.
        updateDevicePrimaryButton(m_button, action, this);
        return;
    }
    m_button = devicePrimaryButton(
        action,
        [this] {
            if (m_onAction) {
                m_onAction(m_model);
            }
        },
        slot->parentWidget());
    slot->insertWidget(index, m_button);
}

DeviceListCard::DeviceListCard(const DeviceCardModel& model, Handler onTap, Handler onAction,
                               QWidget* parent)
    : DeviceCard(new QWidget, QMargins(14, 12, 14, 12), model, std::move(onTap),
                 std::move(onAction), parent)
{
    setObjectName(u"deviceListCard"_s);
    QWidget* content = child();
    makeParts(content, 44);
    m_row = new QHBoxLayout(content);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(12);
    // Row order is the glyph, then the name and subtitle column, then either the button inserted
    // at index 2 or the chevron.
    m_row->addWidget(m_glyph);
    auto* middle = new QVBoxLayout;
    middle->setSpacing(4);
    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    top->addWidget(m_name, 1);
    top->addWidget(m_star);
    middle->addLayout(top);
    m_subtitle = new TsLabel(QString(), TsTextRole::bodySmall, content);
    m_subtitle->setObjectName(u"deviceCardSubtitle"_s);
    m_subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    middle->addWidget(m_subtitle);
    m_row->addLayout(middle, 1);
    m_chevron = new TsIconView(TsIcon::chevronRight, 20, &TsPalette::textTertiary, content);
    m_chevron->setObjectName(u"deviceCardChevron"_s);
    m_row->addWidget(m_chevron);
    showModel();
}

void DeviceListCard::showModel()
{
    showShared();
    m_subtitle->setText(deviceSubtitle(m_model.entry, m_model.status.label, m_model.abilities));
    m_subtitle->setColor(tsToneTextColor(m_model.status.tone, &TsPalette::textTertiary));
    showAction(m_row, 2);
    // The chevron and the button are never shown together: the chevron appears only when the model
    // has no action.
    m_chevron->setVisible(m_button == nullptr);
}

DeviceGridCard::DeviceGridCard(const DeviceCardModel& model, Handler onTap, Handler onAction,
                               QWidget* parent)
    : DeviceCard(new QWidget, QMargins(16, 16, 16, 16), model, std::move(onTap),
                 std::move(onAction), parent)
{
    setObjectName(u"deviceGridCard"_s);
    QWidget* content = child();
    // A fixed inner height keeps every tile the same size, whatever its texts.
    content->setFixedHeight(innerHeight);
    makeParts(content, 44);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(m_glyph);
    top->addStretch(1);
    top->addWidget(m_star);
    m_pill = new TsStatusPill(model.status.label, model.status.tone, true, content);
    m_pill->setObjectName(u"deviceStatusPill"_s);
    top->addWidget(m_pill, 0, Qt::AlignVCenter);
    column->addLayout(top);
    column->addSpacing(14);
    column->addWidget(m_name);
    column->addSpacing(4);
    m_idLine = new TsLabel(QString(), TsTextRole::bodySmall, content);
    m_idLine->setObjectName(u"deviceCardIdLine"_s);
    m_idLine->setColor(&TsPalette::textTertiary);
    m_idLine->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(m_idLine);
    // The stretch pushes the hint and the button to the bottom of the tile.
    column->addStretch(1);
    m_bottom = new QHBoxLayout;
    m_bottom->setSpacing(8);
    m_hint = new TsLabel(QString(), TsTextRole::bodySmall, content);
    m_hint->setObjectName(u"deviceCardHint"_s);
    m_hint->setColor(&TsPalette::textSecondary);
    m_hint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_bottom->addWidget(m_hint, 1);
    column->addLayout(m_bottom);
    showModel();
}

void DeviceGridCard::showModel()
{
    showShared();
    const DeviceDirectoryEntry& e = m_model.entry;
    m_pill->setStatus(m_model.status.label, m_model.status.tone);
    QStringList line;
    const TsPlatform platform = tsPlatformOf(e.platform);
    if (platform != TsPlatform::unknown) {
        line << tsPlatformName(platform);
    }
    // A known platform gives "platform · formatted id"; an unknown platform gives the formatted id
    // alone.
    line << formatDeviceId(e.deviceId);
    m_idLine->setText(line.join(u" · "_s));
    m_hint->setText(deviceGridHint(e, m_model.abilities));
    // Index 1 puts the button after the hint, which has stretch 1 and takes the remaining width.
    showAction(m_bottom, 1);
}

} // namespace tessivo
