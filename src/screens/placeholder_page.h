#pragma once

#include "ui/ts_page.h"
#include "utils/app_router_table.h"

namespace tessivo {

/// Stands in for a page that is not built yet: its title and the location.
class PlaceholderPage : public TsPage {
    Q_OBJECT
public:
    PlaceholderPage(RoutePage page, const QString& location, QWidget* parent = nullptr);

    RoutePage page() const { return m_page; }
    QString location() const { return m_location; }

private:
    RoutePage m_page;
    QString m_location;
};

/// The title a placeholder shows for `page`.
QString placeholderTitle(RoutePage page);

} // namespace tessivo
