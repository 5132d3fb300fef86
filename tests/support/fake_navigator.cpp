/*
 * Keeps a base location plus a stack of pushed locations: go replaces the base and empties the
 * stack, push adds on top, and location reports the top or else the base.
 */
#include "support/fake_navigator.h"

namespace tessivo::test {

void FakeNavigator::go(const QString& location)
{
    m_calls.append(QStringLiteral("go ") + location);
    m_base = location;
    m_stack.clear();
}

void FakeNavigator::push(const QString& location)
{
    m_calls.append(QStringLiteral("push ") + location);
    m_stack.append(location);
}

void FakeNavigator::pop()
{
    m_calls.append(QStringLiteral("pop"));
    // Popping an empty stack is still recorded but changes nothing.
    if (!m_stack.isEmpty())
        m_stack.removeLast();
}

bool FakeNavigator::isTopMost(const QWidget* page) const
{
    return m_anyTopMost || page == m_topMost;
}

QString FakeNavigator::location() const
{
    return m_stack.isEmpty() ? m_base : m_stack.last();
}

} // namespace tessivo::test
