// The status line of a device list card: coloured by its tone, with a neutral
// status in the tertiary text rather than the neutral tone's secondary text.
#include "widgets/device_cards.h"

#include "ui/app_theme.h"
#include "ui/ts_label.h"

#include <QWidget>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tessivo::test {
namespace {

TEST(DeviceListCard, StatusLineTakesItsToneAndANeutralStatusIsTertiary)
{
    const struct {
        TsTone tone;
        QColor TsPalette::*color;
    } cases[] = {
        {TsTone::neutral, &TsPalette::textTertiary}, {TsTone::brand, &TsPalette::brand},
        {TsTone::online, &TsPalette::online},        {TsTone::warning, &TsPalette::warning},
        {TsTone::danger, &TsPalette::danger},        {TsTone::power, &TsPalette::power},
    };
    DeviceCardModel model;
    model.entry.key = u"k"_s;
    model.entry.deviceId = u"123456789"_s;
    model.entry.name = u"书房电脑"_s;
    model.status = {u"离线"_s, TsTone::neutral};
    for (const AppTheme& theme : {AppTheme::lightTheme(), AppTheme::darkTheme()}) {
        QWidget window;
        theme.applyTo(&window);
        auto* card = new DeviceListCard(model, {}, {}, &window);
        auto* subtitle = card->findChild<TsLabel*>(u"deviceCardSubtitle"_s);
        ASSERT_NE(subtitle, nullptr);
        const TsPalette palette = TsPalette::of(card);
        for (const auto& c : cases) {
            SCOPED_TRACE(static_cast<int>(c.tone));
            DeviceCardModel shown = model;
            shown.status.tone = c.tone;
            card->setModel(shown);
            EXPECT_EQ(subtitle->currentColor(), palette.*c.color);
        }
    }
}

} // namespace
} // namespace tessivo::test
