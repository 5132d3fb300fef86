#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QScrollArea;
class QVBoxLayout;

namespace tessivo {

class TsLabel;
class TsProgressRing;

/// Padding and title size of a page for the window's width.
struct TsPageLayout {
    bool wide;
    QMargins padding;
    qreal titleSize;

    bool operator==(const TsPageLayout&) const = default;
};
/// Wide from 720 logical pixels on.
TsPageLayout tsPageLayout(int windowWidth);
/// The layout for the window `page` is in, with its `title` sized to it:
/// every page's title has the same size at the same width.
TsPageLayout tsFitPageTitle(const QWidget* page, TsLabel* title);

/// A page without app bar: a title row and the children in one scrolling
/// column, centred and at most `maxWidth` wide. With a refresh action,
/// pulling the list down (drag or wheel at the top) runs it.
class TsPage : public QWidget {
    Q_OBJECT
public:
    using RefreshAction = std::function<QCoro::Task<void>()>;

    static constexpr int wideFrom = 720;
    /// How far the list must be pulled before it refreshes.
    static constexpr int pullThreshold = 72;

    TsPage(const QString& title, std::optional<QString> subtitle = std::nullopt,
           const QList<QWidget*>& actions = {}, const QList<QWidget*>& children = {},
           QAbstractButton* leading = nullptr, int maxWidth = 960, RefreshAction onRefresh = {},
           QWidget* parent = nullptr);

    /// True when the window holding `context` is at least 720 wide.
    static bool wide(const QWidget* context);

    /// Replaces the children below the title row (the old ones are deleted).
    void setChildren(const QList<QWidget*>& children);
    void addChild(QWidget* child);

    TsLabel* titleLabel() const { return m_title; }
    /// Replaces the line under the title; none removes it.
    void setSubtitle(const std::optional<QString>& subtitle);
    TsLabel* subtitleLabel() const { return m_subtitle; }
    QScrollArea* scrollArea() const { return m_scroll; }
    QMargins contentPadding() const { return m_padding; }
    int maxWidth() const { return m_maxWidth; }
    bool isRefreshing() const { return m_refreshing; }
    /// Runs the refresh action as a completed pull would; ignored while one runs.
    void refresh();

Q_SIGNALS:
    void refreshFinished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<void> runRefresh();
    void updateLayout();
    void setPull(qreal distance);

    QScrollArea* m_scroll;
    QWidget* m_content;
    QVBoxLayout* m_column;
    QVBoxLayout* m_children;
    TsLabel* m_title;
    TsLabel* m_subtitle = nullptr;
    QVBoxLayout* m_titles = nullptr;
    QWidget* m_indicator;
    TsProgressRing* m_ring;
    int m_maxWidth;
    RefreshAction m_onRefresh;
    QMargins m_padding;
    bool m_refreshing = false;
    qreal m_pull = 0;
    std::optional<QPointF> m_dragStart;
    QPointer<QWidget> m_watchedWindow;
};

} // namespace tessivo
