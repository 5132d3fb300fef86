#pragma once

#include "ui/ts_icons.h"

#include <QWidget>

#include <optional>

namespace tessivo {

class TsLabel;

/// A centred placeholder for an empty list: icon tile, title, optional
/// message and optional action button.
class TsEmptyState : public QWidget {
    Q_OBJECT
public:
    TsEmptyState(TsIcon icon, const QString& title, std::optional<QString> message = std::nullopt,
                 QWidget* action = nullptr, QWidget* parent = nullptr);

    TsLabel* titleLabel() const { return m_title; }
    TsLabel* messageLabel() const { return m_message; }

private:
    TsLabel* m_title;
    TsLabel* m_message = nullptr;
};

} // namespace tessivo
