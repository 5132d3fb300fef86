#pragma once

#include "utils/navigator.h"

#include <QStringList>

namespace tessivo::test {

/// Records every navigation as "go <location>", "push <location>" or "pop".
/// Pushed locations form a stack, so `location()` and `canPop()` answer as
/// a router would.
class FakeNavigator final : public Navigator {
public:
    explicit FakeNavigator(QString start = QStringLiteral("/")) : m_base(std::move(start)) {}

    void go(const QString& location) override;
    void push(const QString& location) override;
    bool canPop() const override { return !m_stack.isEmpty(); }
    void pop() override;
    bool isTopMost(const QWidget* page) const override;
    QString location() const override;

    const QStringList& calls() const { return m_calls; }
    void clearCalls() { m_calls.clear(); }
    /// The page `isTopMost` answers true for (none: every page is top-most).
    void setTopMost(const QWidget* page)
    {
        m_topMost = page;
        m_anyTopMost = false;
    }

private:
    QString m_base;
    QStringList m_stack;
    QStringList m_calls;
    const QWidget* m_topMost = nullptr;
    bool m_anyTopMost = true;
};

} // namespace tessivo::test
