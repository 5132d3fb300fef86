#pragma once

#include "widgets/main_shell_rules.h"
#include "widgets/sidebar_row.h"

#include <functional>

namespace tessivo {

/// The account at the foot of the sidebar: avatar and name, or the sign-in
/// prompt.
class AccountItem : public SidebarRow {
    Q_OBJECT
public:
    explicit AccountItem(std::function<void()> onTap, QWidget* parent = nullptr);

    void setView(const AccountItemView& view);
    const AccountItemView& view() const { return m_view; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void expandedChanged() override;

private:
    AccountItemView m_view;
};

} // namespace tessivo
