#include "screens/placeholder_page.h"

#include "ui/ts_label.h"

using namespace Qt::StringLiterals;

namespace tessivo {

QString placeholderTitle(RoutePage page)
{
    switch (page) {
    case RoutePage::myDevices:
        return u"我的设备"_s;
    case RoutePage::remoteAssist:
        return u"远程协助"_s;
    case RoutePage::wake:
        return u"远程开机"_s;
    case RoutePage::settings:
        return u"设置"_s;
    case RoutePage::profile:
        return u"账号"_s;
    // Any route page without its own title falls back to the product name.
    default:
        return u"Tessivo"_s;
    }
}

PlaceholderPage::PlaceholderPage(RoutePage page, const QString& location, QWidget* parent)
    : TsPage(placeholderTitle(page), std::nullopt, {}, {}, nullptr, 960, {}, parent), m_page(page),
      m_location(location)
{
    // The location is outside text: TsLabel never reads markup.
    auto* where = new TsLabel(location, TsTextRole::bodyMedium);
    where->setColor(&TsPalette::textTertiary);
    addChild(where);
}

} // namespace tessivo
