#pragma once

#include "widgets/quality_settings_content.h"

#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

class QVBoxLayout;

namespace tessivo {

class QualitySettingsContent;
class SessionProvider;
class TsLabel;
class TsTappable;

/// The side panel's work, given by the layout.
struct DesktopViewerSidebarActions {
    std::function<void()> disconnect;
    std::function<void()> openFiles;
    std::function<void(const QString& action)> sendAction;
    std::function<void()> textInput;
    std::function<void()> pushClipboard;
    std::function<void()> pullClipboard;
};

/// What a control of the panel does.
enum class SidebarWork { remoteAction, fullscreen, textInput, pushClipboard, pullClipboard, openFiles };

/// One control of a section: a row, or (with `chip`) a chip of the "更多"
/// section. `action` is the remote action's name for `remoteAction`.
struct SidebarControl {
    QString label;
    SidebarWork work = SidebarWork::remoteAction;
    QString action;
    bool chip = false;
};

/// The section keys in the order shown.
const QStringList& sidebarSectionKeys();
QString sidebarSectionTitle(const QString& key);
/// The controls of a section; "quality" has none (it holds the quality panel).
const std::vector<SidebarControl>& sidebarSectionControls(const QString& key);
/// The display's name, or "主显示器" when the index is outside the list.
QString sidebarDisplayName(const QStringList& monitors, int current);

/// The collapsible side panel of the viewer: the display header, the four
/// sections ("外设" open at first) and the footer buttons.
class DesktopViewerSidebar : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 280;
    static constexpr int snackMs = 800;

    DesktopViewerSidebar(DesktopViewerSidebarActions actions, SessionProvider& session,
                         QWidget* parent = nullptr);

    QSet<QString> openSections() const { return m_open; }
    /// Opens or closes a section as a tap on its header does.
    void toggleSection(const QString& key);
    QString displayName() const;
    /// The row, chip or footer button with this label, or null.
    QWidget* control(const QString& label) const;
    TsTappable* sectionHeader(const QString& key) const;
    /// The quality panel while "画质" is open, else null.
    QualitySettingsContent* qualityPanel() const { return m_quality; }

    /// The window goes full screen when it is not, and back when it is.
    void toggleFullscreen();

private:
    void refreshHeader();
    void rebuildSections();
    QWidget* buildSectionContent(const QString& key);
    void run(const SidebarControl& control);

    DesktopViewerSidebarActions m_actions;
    SessionProvider& m_session;
    QSet<QString> m_open{QStringLiteral("peripherals")};
    TsLabel* m_displayName;
    QWidget* m_sections;
    QVBoxLayout* m_sectionLayout;
    QPointer<QualitySettingsContent> m_quality;
};

} // namespace tessivo
