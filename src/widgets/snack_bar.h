#pragma once

#include <QWidget>

#include <functional>

class QAbstractButton;

namespace tessivo {

class TsLabel;

/// One floating message with an optional action, as the host shows it.
class SnackBar : public QWidget {
    Q_OBJECT
public:
    SnackBar(const QString& text, const QString& actionLabel, QWidget* parent = nullptr);

    QString text() const;
    /// The action's button, or null without an action.
    QAbstractButton* actionButton() const { return m_action; }

Q_SIGNALS:
    void actionTriggered();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TsLabel* m_label;
    QAbstractButton* m_action = nullptr;
};

} // namespace tessivo
