#pragma once

#include "ui/ts_icons.h"

#include <QAbstractButton>

#include <optional>

namespace tessivo {

/// A selectable, fully rounded chip with an optional small icon.
class TsChip : public QAbstractButton {
    Q_OBJECT
public:
    explicit TsChip(const QString& label, std::optional<TsIcon> icon = std::nullopt,
                    bool selected = false, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<TsIcon> m_icon;
};

} // namespace tessivo
