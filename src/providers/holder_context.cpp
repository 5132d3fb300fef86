/*
 * Keeps one registry per window that maps each holder type to a single holder object, which views
 * find by walking up from their own widget. Installs add a slot to a vector, which keeps
 * installation order, and record the slot's index in a map keyed by type. A read creates a lazy
 * holder through its factory the first time, and a guard flag catches a factory that reads its own
 * type. Teardown walks the vector backwards and destroys only the holders the context owns.
 */
#include "providers/holder_context.h"

#include <QVariant>
#include <QWidget>

#include <stdexcept>

namespace tessivo {

namespace {
// attachTo stores the context as a QObject* under this property name, and of() looks for it on
// each ancestor.
constexpr char contextProperty[] = "tessivo.holderContext";
}

HolderContext::HolderContext(QObject* parent) : QObject(parent) {}

HolderContext::~HolderContext()
{
    teardown();
}

HolderContext* HolderContext::of(const QWidget* widget)
{
    // The nearest widget that carries the property wins, so a context attached lower in the tree
    // hides the window's context. A null widget gives nullptr.
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant value = w->property(contextProperty);
        if (value.isValid())
            return qobject_cast<HolderContext*>(value.value<QObject*>());
    }
    return nullptr;
}

void HolderContext::attachTo(QWidget* widget)
{
    widget->setProperty(contextProperty, QVariant::fromValue(static_cast<QObject*>(this)));
}

Navigator* HolderContext::navigatorOf(const QWidget* view)
{
    const HolderContext* context = of(view);
    return context != nullptr ? context->navigator() : nullptr;
}

HolderContext::Slot& HolderContext::addSlot(std::type_index type)
{
    if (m_slots.count(type))
        throw std::logic_error("holder installed twice");
    // The index is recorded before push_back, so it equals the new slot's position: the third
    // install gets index 2. The returned reference lasts only until the next addSlot, because
    // push_back may reallocate.
    m_slots.emplace(type, m_ordered.size());
    m_ordered.push_back(Slot{type, {}, {}, nullptr, false});
    return m_ordered.back();
}

QObject* HolderContext::readSlot(std::type_index type)
{
    const auto found = m_slots.find(type);
    if (found == m_slots.end())
        return nullptr;
    // Index, not reference: a factory may install or read other holders.
    const std::size_t index = found->second;
    // A borrowed holder is returned as it is, whether or not a factory is set.
    if (m_ordered[index].borrowed)
        return m_ordered[index].borrowed;
    if (!m_ordered[index].instance && m_ordered[index].factory) {
        // A factory that reads its own type would otherwise recurse without end.
        if (m_ordered[index].creating)
            throw std::logic_error("holder read while it is being created");
        m_ordered[index].creating = true;
        // The factory is copied because it may install holders, which can reallocate m_ordered and
        // move the stored function.
        auto factory = m_ordered[index].factory;
        std::unique_ptr<QObject> made;
        try {
            made = factory();
        } catch (...) {
            // The flag is cleared so that a later read can try the factory again.
            m_ordered[index].creating = false;
            throw;
        }
        m_ordered[index].creating = false;
        m_ordered[index].instance = std::move(made);
        // The signal fires after the instance is stored, so a listener that reads this type gets
        // it without creating it again.
        Q_EMIT holderCreated(type);
    }
    return m_ordered[index].instance.get();
}

bool HolderContext::createdSlot(std::type_index type) const
{
    const auto found = m_slots.find(type);
    if (found == m_slots.end())
        return false;
    const Slot& slot = m_ordered[found->second];
    // A lazy slot that has not been read yet counts as not created.
    return slot.borrowed || slot.instance;
}

void HolderContext::teardown(const std::function<void(std::type_index)>& beforeEach)
{
    for (auto it = m_ordered.rbegin(); it != m_ordered.rend(); ++it) {
        // Borrowed holders and unread lazy slots are skipped: beforeEach does not run for them,
        // and nothing borrowed is destroyed.
        if (!it->instance)
            continue;
        if (beforeEach)
            beforeEach(it->type);
        // The slot stays in place, so a later read of a lazy holder creates it again, while an
        // eagerly installed one reads as nullptr.
        it->instance.reset();
    }
}

} // namespace tessivo
