#pragma once

#include <QString>

class QWidget;

namespace tessivo {

/// How views move between locations. Locations are the app's literal paths
/// with an optional query ("/device/<encoded key>", "/settings?section=about").
/// The app's router is the real one; tests use FakeNavigator.
class Navigator {
public:
    virtual ~Navigator() = default;

    /// Replaces the current location ("go"). A shell route switches to its
    /// branch; a route above the shell covers it.
    virtual void go(const QString& location) = 0;
    /// Stacks the location's page above the current one ("push").
    virtual void push(const QString& location) = 0;
    /// Whether a pushed page can be popped.
    virtual bool canPop() const = 0;
    /// Pops the top-most pushed page ("back"); nothing when there is none.
    virtual void pop() = 0;
    /// Whether `page` is the page the user sees on top (not covered).
    virtual bool isTopMost(const QWidget* page) const = 0;
    /// The current location as navigated, with its query.
    virtual QString location() const = 0;
};

/// Back from a page: pops the top page, or goes home when nothing is
/// stacked; nothing without a navigator.
void goBackOrHome(Navigator* navigator);

} // namespace tessivo
