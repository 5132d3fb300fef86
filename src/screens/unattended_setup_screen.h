#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <array>
#include <optional>

class QLineEdit;
class QVBoxLayout;

namespace tessivo {

class SettingsProvider;
class TsSwitch;

/// One step of the unattended setup as the settings make it.
struct UnattendedStep {
    QString title;
    QString subtitle;
    /// A check mark instead of the step's number.
    bool complete = false;
    bool operator==(const UnattendedStep&) const = default;
};
std::array<UnattendedStep, 3> unattendedSteps(bool passwordSet, bool autoAccept);
/// A step draws active when it is the open one or comes before it.
bool unattendedStepActive(int step, int currentStep);
/// The filled and the text button under the open step.
struct UnattendedControls {
    QString next;
    QString back;
    bool operator==(const UnattendedControls&) const = default;
};
UnattendedControls unattendedControls(int currentStep);
/// The password to save from the field's text: trimmed, and only when longer
/// than five characters.
std::optional<QString> unattendedPasswordToSave(const QString& text);

/// The page at "/unattended-setup": three steps that make this computer
/// reachable with nobody at it. Follows the settings at once.
class UnattendedSetupScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int stepCount = 3;

    explicit UnattendedSetupScreen(QWidget* parent = nullptr);
    ~UnattendedSetupScreen() override;

    int currentStep() const { return m_currentStep; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void bind();
    void rebuild();
    QWidget* buildStep(int index, const UnattendedStep& step, bool last);
    QWidget* buildContent(int index);
    QWidget* buildControls();
    void openStep(int index);
    void next();
    void back();
    void close();
    QCoro::Task<> savePassword();
    QCoro::Task<> finish();

    QPointer<SettingsProvider> m_settings;
    bool m_bound = false;
    int m_currentStep = 0;
    // Kept across rebuilds so the typed text survives settings notifications.
    QWidget* m_passwordRow;
    QLineEdit* m_passwordController;
    QWidget* m_stepper;
    QVBoxLayout* m_steps;
};

} // namespace tessivo
