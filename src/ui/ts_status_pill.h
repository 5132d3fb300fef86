#pragma once

#include "ui/ts_tone.h"

#include <QFont>
#include <QWidget>

namespace tessivo {

/// A fully rounded pill in a tone: a small dot and a short label.
class TsStatusPill : public QWidget {
    Q_OBJECT
public:
    TsStatusPill(const QString& label, TsTone tone, bool showDot = true, QWidget* parent = nullptr);

    QString label() const { return m_label; }
    TsTone tone() const { return m_tone; }
    /// Shows another state in place (pages update their items, never recreate them).
    void setStatus(const QString& label, TsTone tone);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    TsTone m_tone;
    bool m_showDot;
    QFont m_font;
};

} // namespace tessivo
