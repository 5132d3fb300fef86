// What a screen reader meets on a page: the tree of accessible interfaces
// that Qt's AT-SPI bridge walks, read as the bridge reads it.
#pragma once

#include <QAccessible>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace tessivo::test {

/// One shown object of the tree: its name and role.
struct AccessibleNode {
    QString name;
    QAccessible::Role role;
};

/// Every shown object under `root` that has a name, in tree order. Hidden
/// objects and what lies below them are left out, as a reader skips them.
inline QList<AccessibleNode> accessibleNodes(QWidget* root)
{
    QList<AccessibleNode> nodes;
    const std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* iface,
                                                                    int depth) {
        if (iface == nullptr || !iface->isValid() || iface->state().invisible || depth > 64) {
            return;
        }
        const QString name = iface->text(QAccessible::Name);
        if (!name.isEmpty()) {
            nodes.append({name, iface->role()});
        }
        for (int i = 0; i < iface->childCount(); ++i) {
            walk(iface->child(i), depth + 1);
        }
    };
    walk(QAccessible::queryAccessibleInterface(root), 0);
    return nodes;
}

inline QStringList accessibleNames(QWidget* root)
{
    QStringList names;
    for (const AccessibleNode& node : accessibleNodes(root)) {
        names << node.name;
    }
    return names;
}

/// Each of `statuses` is read somewhere under `root`, by a named object in a
/// role a reader announces (not a nameless or generic container).
inline void expectReadable(QWidget* root, const QStringList& statuses)
{
    const QList<AccessibleNode> nodes = accessibleNodes(root);
    for (const QString& status : statuses) {
        const bool found = std::any_of(nodes.cbegin(), nodes.cend(), [&](const AccessibleNode& n) {
            return n.name == status && n.role != QAccessible::Client;
        });
        EXPECT_TRUE(found) << "not read: " << status.toStdString() << "\nread: "
                           << accessibleNames(root).join(QStringLiteral(" | ")).toStdString();
    }
}

} // namespace tessivo::test
