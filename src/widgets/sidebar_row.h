#pragma once

#include "ui/ts_tappable.h"

#include <chrono>

class QVariantAnimation;

namespace tessivo {

/// Base of the sidebar's rows: a tappable row whose selection highlight
/// fades in and out.
class SidebarRow : public TsTappable {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds highlightDuration{200};

    explicit SidebarRow(QWidget* parent = nullptr);

    bool selected() const { return m_selected; }
    /// Animated unless the row is not shown yet.
    void setSelected(bool selected);
    bool expanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    /// 0 (none) to 1 (full highlight), as painted now.
    qreal highlight() const;

protected:
    /// Paints the highlight and the touch ink behind the row's content.
    void paintBackground(QPainter& painter) const;
    virtual void expandedChanged() {}

private:
    QVariantAnimation* m_highlight;
    bool m_selected = false;
    bool m_expanded = true;
};

} // namespace tessivo
