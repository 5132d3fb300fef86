#pragma once

#include <QList>
#include <QWidget>

#include <functional>

namespace tessivo {

class PhoneNavDestination;

/// The phone layout's bar of three destinations: "设备", "协助", "我的".
class MainShellBottomBar : public QWidget {
    Q_OBJECT
public:
    /// `goBranch` receives the branch of the chosen destination.
    explicit MainShellBottomBar(std::function<void(int branch)> goBranch, QWidget* parent = nullptr);

    void setBranch(int branch);
    int selectedDestination() const { return m_selected; }
    QWidget* destination(int index) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<PhoneNavDestination*> m_destinations;
    int m_selected = 0;
};

} // namespace tessivo
