#pragma once

#include "ui/ts_page.h"

#include <functional>

namespace tessivo {

class TsLabel;

/// Shown for a location that matches no route: the location as plain text
/// and a way back to the first page.
class RouterErrorPage : public TsPage {
    Q_OBJECT
public:
    RouterErrorPage(const QString& location, std::function<void()> goHome,
                    QWidget* parent = nullptr);

    TsLabel* locationLabel() const { return m_location; }

private:
    TsLabel* m_location;
};

} // namespace tessivo
