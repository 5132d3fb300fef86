/*
 * Defers a binding callback until a widget can reach its HolderContext. bindWhenInContext calls it
 * at once when the context is already found; otherwise it leaves a ContextBinder on the page that
 * watches parent changes and shows, and calls the callback the first time a context turns up, then
 * removes itself.
 */
#include "widgets/viewer_context_binder.h"

#include "providers/holder_context.h"

#include <QEvent>
#include <QWidget>

namespace tessivo {

namespace {

class ContextBinder : public QObject {
public:
    // Parented to the page, so a binder that never finds a context goes away with the page.
    ContextBinder(QWidget* page, std::function<void(HolderContext&)> bind)
        : QObject(page), m_page(page), m_bind(std::move(bind))
    {
        page->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_page &&
            (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)) {
            if (HolderContext* context = HolderContext::of(m_page)) {
                // The filter is removed and the callback moved out before bind runs, so a show or
                // parent change caused by bind cannot run it a second time; deleteLater keeps the
                // object alive until the call returns.
                m_page->removeEventFilter(this);
                const auto bind = std::move(m_bind);
                deleteLater();
                bind(*context);
            }
        }
        // Never consumes the event, so the page still handles it.
        return false;
    }

private:
    QWidget* m_page;
    std::function<void(HolderContext&)> m_bind;
};

} // namespace

void bindWhenInContext(QWidget* page, std::function<void(HolderContext&)> bind)
{
    if (HolderContext* context = HolderContext::of(page)) {
        bind(*context);
        return;
    }
    new ContextBinder(page, std::move(bind));
}

} // namespace tessivo
