/*
 * Builds the not-found page: a word-wrapped label with the unmatched location as its text and
 * accessible name, and a home button that calls goHome.
 */
#include "screens/router_error_page.h"

#include "ui/ts_label.h"

#include <QPushButton>

using namespace Qt::StringLiterals;

namespace tessivo {

RouterErrorPage::RouterErrorPage(const QString& location, std::function<void()> goHome,
                                 QWidget* parent)
    : TsPage(u"页面不存在"_s, std::nullopt, {}, {}, nullptr, 960, {}, parent),
      m_location(new TsLabel(location, TsTextRole::bodyMedium))
{
    m_location->setObjectName(u"errorLocation"_s);
    m_location->setWordWrap(true);
    m_location->setAccessibleName(location);
    addChild(m_location);
    auto* home = new QPushButton(u"返回首页"_s);
    home->setAccessibleName(home->text());
    connect(home, &QPushButton::clicked, this, [goHome = std::move(goHome)] {
        // An empty goHome leaves the button with no effect.
        if (goHome)
            goHome();
    });
    addChild(home);
}

} // namespace tessivo
