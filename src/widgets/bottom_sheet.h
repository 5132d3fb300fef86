#pragma once

#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace tessivo {

/// A modal sheet that rises from the bottom of the window over a dimmed
/// backdrop; tapping the backdrop or pressing Escape dismisses it.
class BottomSheet : public QWidget {
    Q_OBJECT
public:
    static constexpr int topRadius = 20;
    static constexpr int maxWidth = 640;

    /// Opens `content` in a sheet over the window that holds `anchor`. The
    /// sheet owns the content and deletes itself once dismissed.
    static BottomSheet* open(QWidget* anchor, QWidget* content, bool dragHandle = false);

    QWidget* content() const { return m_content; }
    /// The sheet's surface (below the backdrop), in window coordinates.
    QRect panelRect() const;
    bool isDismissed() const { return m_dismissed; }
    /// True while the sheet is still moving up into place.
    bool isRising() const;

public Q_SLOTS:
    void dismiss();

Q_SIGNALS:
    void dismissed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    BottomSheet(QWidget* window, QWidget* content, bool dragHandle);
    void place();

    QWidget* m_panel;
    QWidget* m_content;
    QVariantAnimation* m_rise;
    bool m_dragHandle;
    bool m_dismissed = false;
};

} // namespace tessivo
