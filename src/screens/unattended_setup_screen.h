#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace tessivo {

class SettingsProvider;
class TsSwitch;

struct UnattendedStep {
    QString title;
    QString subtitle;
    /// Shown with a check mark instead of its number.
    bool complete = false;
    bool operator==(const UnattendedStep&) const = default;
};

/// The three steps as the settings stand.
QList<UnattendedStep> unattendedSteps(bool passwordSet, bool autoAccept);
/// A step draws active when it is the open step or one before it.
bool unattendedStepActive(int step, int open);
struct UnattendedButtons {
    QString next;
    QString back;
    bool operator==(const UnattendedButtons&) const = default;
};
UnattendedButtons unattendedButtons(int open);
/// The password a save stores: the trimmed text when it is longer than 5.
std::optional<QString> unattendedPasswordToSave(const QString& text);

/// Walks through making this computer reachable when nobody is at it: a
/// permanent password, automatic acceptance and launch at login. Follows
/// the settings at once; the password field keeps its text across rebuilds.
class UnattendedSetupScreen : public QWidget {
    Q_OBJECT
public:
    explicit UnattendedSetupScreen(QWidget* parent = nullptr);

    int currentStep() const { return m_currentStep; }
    void openStep(int step);
    QLineEdit* passwordField() const { return m_password; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* nextButton() const { return m_next; }
    QPushButton* backButton() const { return m_back; }
    TsSwitch* autoAcceptSwitch() const { return m_autoAccept; }
    /// The step headers' titles, for taps.
    const QList<QPushButton*>& stepTitles() const { return m_titles; }

private:
    void rebuild();
    void savePassword();
    void advance();
    void retreat();
    void close();

    SettingsProvider* m_settings = nullptr;
    int m_currentStep = 0;
    QLineEdit* m_password;
    QPushButton* m_save;
    QWidget* m_passwordRow;
    QVBoxLayout* m_body;
    QWidget* m_steps = nullptr;
    QPushButton* m_next = nullptr;
    QPushButton* m_back = nullptr;
    TsSwitch* m_autoAccept = nullptr;
    QList<QPushButton*> m_titles;
};

} // namespace tessivo
