#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

class QWidget;

namespace tessivo {

class Navigator;

/// The one context through which views reach the state holders, the
/// navigator and the snack-bar host. The app root fills it and sets it on
/// the main window; a view finds it with `of(this)`. The host is kept as a
/// plain QObject: the widgets layer casts it back (`SnackBarHost::ofContext`).
///
/// Holders are installed by type, in order: lazily (created on first read)
/// or at once. They are torn down in reverse order of installation.
class HolderContext : public QObject {
    Q_OBJECT
public:
    explicit HolderContext(QObject* parent = nullptr);
    ~HolderContext() override;

    /// The context set on the window that holds `widget` (or on any of its
    /// parents), or nullptr.
    static HolderContext* of(const QWidget* widget);
    /// Makes this the context of `widget` and everything below it.
    void attachTo(QWidget* widget);

    /// Installs a holder made by `factory` on first read.
    template <typename T> void installLazy(std::function<std::unique_ptr<T>()> factory)
    {
        auto& slot = addSlot(typeid(T));
        slot.factory = [f = std::move(factory)]() -> std::unique_ptr<QObject> { return f(); };
    }
    /// Installs a holder that exists already; the context owns it.
    template <typename T> void install(std::unique_ptr<T> holder)
    {
        auto& slot = addSlot(typeid(T));
        slot.instance = std::move(holder);
        Q_EMIT holderCreated(slot.type);
    }
    /// Installs a holder that someone else owns (tests, borrowed services).
    template <typename T> void installBorrowed(T* holder)
    {
        auto& slot = addSlot(typeid(T));
        slot.borrowed = holder;
    }

    /// The holder of type T, created on first read; nullptr when none is installed.
    template <typename T> T* read() { return static_cast<T*>(readSlot(typeid(T))); }
    /// Whether T is installed and its holder exists (never creates it).
    template <typename T> bool created() const { return createdSlot(typeid(T)); }
    template <typename T> bool installed() const { return m_slots.count(typeid(T)) != 0; }

    /// Calls `onChange` on every `changed()` of T's holder until `receiver`
    /// is destroyed. Reads (and so creates) the holder. Returns the holder.
    template <typename T, typename F> T* watch(QObject* receiver, F onChange)
    {
        T* holder = read<T>();
        if (holder)
            QObject::connect(holder, &T::changed, receiver, std::move(onChange));
        return holder;
    }

    Navigator* navigator() const { return m_navigator; }
    void setNavigator(Navigator* navigator) { m_navigator = navigator; }
    /// The navigator of `view`'s context, or nullptr.
    static Navigator* navigatorOf(const QWidget* view);
    QObject* snackBars() const { return m_snackBars.data(); }
    void setSnackBars(QObject* host) { m_snackBars = host; }

    /// Destroys the holders in reverse order of installation. `beforeEach`
    /// runs with each holder's type before it goes (the root clears a
    /// callback before the wake holder is destroyed).
    void teardown(const std::function<void(std::type_index)>& beforeEach = {});

Q_SIGNALS:
    /// A holder came into existence (lazy creation or direct install).
    void holderCreated(std::type_index type);

private:
    struct Slot {
        std::type_index type;
        std::function<std::unique_ptr<QObject>()> factory;
        std::unique_ptr<QObject> instance;
        QObject* borrowed = nullptr;
        bool creating = false;
    };
    Slot& addSlot(std::type_index type);
    QObject* readSlot(std::type_index type);
    bool createdSlot(std::type_index type) const;

    std::unordered_map<std::type_index, std::size_t> m_slots;
    std::vector<Slot> m_ordered;
    Navigator* m_navigator = nullptr;
    QPointer<QObject> m_snackBars;
};

} // namespace tessivo
