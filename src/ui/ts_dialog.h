#pragma once

#include "ui/ts_style.h"

#include <QDialog>

#include <optional>

class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace tessivo {

class TsLabel;

/// A dialog on a card with radius 20 and a soft shadow: a title, an optional
/// message, optional content and a row of buttons at the end. Open it with
/// `open()` and await `finished`; nothing here runs a nested event loop.
class TsDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int radius = 20;
    /// Room around the card for its shadow.
    static constexpr int shadow = 16;

    TsDialog(const QString& title, std::optional<QString> message = std::nullopt,
             QWidget* parent = nullptr);

    /// Places a view between the message and the buttons.
    void setContent(QWidget* content);
    /// Adds a button that closes the dialog with `result`.
    QPushButton* addButton(const QString& text, TsButtonKind kind, int result);
    /// Adds a button that leaves the dialog open: the caller connects what
    /// it does, and closes the dialog when that has succeeded.
    QPushButton* addActionButton(const QString& text, TsButtonKind kind);
    /// A hidden red line for content, saying why an action failed; wraps.
    static TsLabel* failureLine(const QString& objectName, QWidget* parent = nullptr);

    TsLabel* titleLabel() const { return m_title; }
    TsLabel* messageLabel() const { return m_message; }
    /// The card within the dialog's window.
    QRect cardRect() const;
    /// The room actually left for the shadow: `shadow`, or 0 without a compositor.
    int shadowMargin() const { return m_frame.shadowMargin; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TsPopupFrame m_frame;
    TsLabel* m_title;
    TsLabel* m_message = nullptr;
    QVBoxLayout* m_body;
    QHBoxLayout* m_buttons;
};

} // namespace tessivo
