/*
 * Keeps a graph of provider elements that are built on first use and rebuilt when something they
 * watch has changed. A change raises the element's version and marks its dependants stale; a stale
 * element is rebuilt on its next read, or from the queue if it has listeners, and then only if a
 * watched version moved or it was invalidated. Listener calls and rechecks go into one queue,
 * which is drained when the outermost batch ends, so code that changes elements has to run inside
 * a batch. The same drain destroys unused auto-dispose elements once the queue is empty. Elements
 * refer to each other by raw pointer, so dependency and dependant lists must be updated together
 * before an element goes.
 */
#include "core/providers/provider_container.h"

#include "core/providers/provider.h"

#include <QDebug>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace veltra::providers {

namespace {

// How often one provider may change within one delivery round before the container calls it a cycle.
constexpr int kChangeLimit = 1000;

template<typename C, typename V> void eraseValue(C &container, const V &value)
{
    container.erase(std::remove(container.begin(), container.end(), value), container.end());
}

} // namespace

namespace detail {

QString describeError(const std::exception_ptr &error)
{
    // Rethrowing a null exception_ptr is undefined behaviour, so null has to be answered before
    // the try block.
    if (!error) {
        return QStringLiteral("no error");
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &exception) {
        return QString::fromUtf8(exception.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// ---- ProviderBase ----

ProviderBase::ProviderBase(QString name, bool autoDispose, std::shared_ptr<const void> body,
                           ElementFactory factory)
    : m_identity(std::make_shared<Identity>(Identity {std::move(name), autoDispose}))
    , m_body(std::move(body))
    , m_factory(factory)
{
}

ProviderBase::ProviderBase(std::shared_ptr<const Identity> identity, std::shared_ptr<const KeyHolderBase> key,
                           std::shared_ptr<const void> body, ElementFactory factory)
    : m_identity(std::move(identity))
    , m_key(std::move(key))
    , m_body(std::move(body))
    , m_factory(factory)
{
}

// The copy shares identity, key and body with the original, so it leads to the same slot. Only the
// base part is copied.
std::unique_ptr<ProviderBase> ProviderBase::clone() const
{
    return std::make_unique<ProviderBase>(*this);
}

QString ProviderBase::debugName() const
{
    if (!m_key) {
        return name();
    }
    return name() + QLatin1Char('(') + m_key->text() + QLatin1Char(')');
}

// With create false the result is null if no slot exists. With create true a plain provider's slot
// is added on demand and may still hold a null element, so callers have to check both levels.
std::unique_ptr<ElementBase> *ProviderBase::slot(ContainerCore &core, bool create) const
{
    if (m_key) {
        return m_key->slot(core, m_identity.get(), create);
    }
    return core.plainSlot(m_identity.get(), create);
}

void ProviderBase::eraseSlot(ContainerCore &core) const
{
    if (m_key) {
        m_key->erase(core, m_identity.get());
    } else {
        core.erasePlain(m_identity.get());
    }
}

// ---- ElementBase ----

ElementBase::ElementBase(ContainerCore &core)
    : m_core(core)
{
}

ElementBase::~ElementBase() = default;

// noteChange comes first because it may throw: a change over the limit then leaves the version as
// it was and marks no dependants.
void ElementBase::valueChanged()
{
    m_core.noteChange(*this);
    ++m_valueVersion;
    const auto dependants = m_dependants;
    for (ElementBase *dependant : dependants) {
        m_core.markStale(*dependant);
    }
}

// ---- ValueElementBase ----

ValueElementBase::ValueElementBase(ContainerCore &core, std::shared_ptr<const void> body)
    : ElementBase(core)
    , m_body(std::move(body))
{
}

// A stored error is rethrown as it was, so the reader sees the original cause; the logic_error is
// for an element that has neither value nor error.
void ValueElementBase::throwNoValue() const
{
    if (m_error) {
        std::rethrow_exception(m_error);
    }
    throw std::logic_error("provider has no value yet: " + provider().debugName().toStdString());
}

// An error counts as a change: the version rises and dependants go stale before listeners are
// queued. If valueChanged throws, the old error stays and no listener hears of the new one.
void ValueElementBase::setError(std::exception_ptr error)
{
    valueChanged();
    m_error = std::move(error);
    for (const auto &listener : listeners()) {
        enqueueError(listener, m_error);
    }
}

// Clears any earlier error and queues the listeners, but neither raises the version nor marks
// dependants; that is the part of valueChanged.
void ValueElementBase::deliverChange(const std::shared_ptr<const void> &keep, const void *previous,
                                     const void *next)
{
    m_error = nullptr;
    for (const auto &listener : listeners()) {
        enqueueChange(listener, keep, previous, next);
    }
}

// The raw pointers are read later, when the queue runs, so keep must own whatever previous and
// next point to.
void ValueElementBase::enqueueChange(const std::shared_ptr<ListenerBase> &listener,
                                     std::shared_ptr<const void> keep, const void *previous, const void *next)
{
    // Held weakly so that the queue does not prolong a listener's life. The closed flag is tested
    // as well, since a subscription handle can keep a closed listener alive.
    std::weak_ptr<ListenerBase> weak = listener;
    core().enqueue([weak, keep = std::move(keep), previous, next] {
        auto live = weak.lock();
        if (live && !live->closed) {
            live->onChange(previous, next);
        }
    });
}

void ValueElementBase::enqueueError(const std::shared_ptr<ListenerBase> &listener, std::exception_ptr error)
{
    std::weak_ptr<ListenerBase> weak = listener;
    // The core owns the queue that stores this closure, so the raw pointer outlives every run of
    // it.
    ContainerCore *container = &core();
    // The name is taken now: the element may be gone by the time a listener without onError is reached.
    QString name = listener->onError ? QString() : provider().debugName();
    container->enqueue([weak, error = std::move(error), container, name = std::move(name)] {
        auto live = weak.lock();
        if (!live || live->closed) {
            return;
        }
        if (live->onError) {
            live->onError(error);
        } else {
            container->reportError(error, QStringLiteral("unhandled error of ") + name);
        }
    });
}

// ---- ContainerCore ----

ContainerCore::ContainerCore(ProviderContainer &owner, std::vector<Override> overrides)
    : m_owner(owner)
    , m_overrides(std::move(overrides))
    , m_context(std::make_unique<QObject>())
{
    // Overrides of one family member win over overrides of the whole family.
    std::stable_partition(m_overrides.begin(), m_overrides.end(),
                          [](const Override &override) { return override.isForMember(); });
}

// Works in two passes: first every element is shut down while all of them still exist, then the
// maps destroy them. The raw pointers between elements therefore stay valid throughout the loop.
ContainerCore::~ContainerCore()
{
    // Must be set first: from here elementFor creates nothing new, endBatch starts no drain and
    // considerDispose ignores its argument, even if a dispose callback below calls back into the
    // container.
    m_closing = true;
    // Destroying the context cancels a pending read-hold timer, whose lambda would otherwise run
    // with a dangling this.
    m_context.reset();
    m_queue.clear();

    std::vector<ElementBase *> elements;
    for (auto &[identity, element] : m_plain) {
        if (element) {
            elements.push_back(element.get());
        }
    }
    for (auto &[identity, store] : m_families) {
        store->collect(elements);
    }
    // Dependants were completed after what they depend on: dispose the newest first.
    std::sort(elements.begin(), elements.end(), [](const ElementBase *a, const ElementBase *b) {
        return a->m_createdOrder > b->m_createdOrder;
    });
    for (ElementBase *element : elements) {
        closeOwnSubscriptions(*element);
        // A ProviderSubscription may outlive the container and still hold this listener. Marking
        // it closed and dropping its pointers keeps a later close() away from the destroyed core.
        for (const auto &listener : element->m_listeners) {
            listener->closed = true;
            listener->element = nullptr;
            listener->core = nullptr;
        }
        element->m_listeners.clear();
        runDisposeCallbacks(*element);
        // Cut only after the dispose callbacks, so they can still use their Ref; afterwards self()
        // throws and mounted() is false. dispose() and rebuild() keep the same order.
        if (element->m_ref) {
            element->m_ref->element = nullptr;
        }
        element->m_disposed = true;
        element->releaseState(true);
    }
    m_families.clear();
    m_plain.clear();
}

std::unique_ptr<ElementBase> *ContainerCore::plainSlot(const Identity *identity, bool create)
{
    // Only the creating path inserts; a mere lookup leaves no empty entries in the map.
    if (create) {
        return &m_plain[identity];
    }
    auto it = m_plain.find(identity);
    return it == m_plain.end() ? nullptr : &it->second;
}

void ContainerCore::erasePlain(const Identity *identity)
{
    m_plain.erase(identity);
}

// The first call for a family makes its store; later calls return that store and ignore make.
FamilyStoreBase &ContainerCore::familyStore(const Identity *family, std::unique_ptr<FamilyStoreBase> (*make)())
{
    auto &store = m_families[family];
    if (!store) {
        store = make();
    }
    return *store;
}

FamilyStoreBase *ContainerCore::findFamilyStore(const Identity *family)
{
    auto it = m_families.find(family);
    return it == m_families.end() ? nullptr : it->second.get();
}

// Never builds or refreshes anything, so the element returned may be stale or in the middle of its
// build.
ElementBase *ContainerCore::existingElement(const ProviderBase &provider)
{
    auto *slot = provider.slot(*this, false);
    return slot ? slot->get() : nullptr;
}

// Returns an existing element without checking its freshness, or creates, stores and builds a new
// one. The first matching override wins, and the constructor has sorted member overrides ahead of
// family ones.
ElementBase &ContainerCore::elementFor(const ProviderBase &provider)
{
    if (ElementBase *existing = existingElement(provider)) {
        return *existing;
    }
    // Only creation is refused while closing; elements that already exist were returned above.
    if (m_closing) {
        throw ProviderDisposedError("the provider container is closing: "
                                    + provider.debugName().toStdString());
    }
    std::unique_ptr<ElementBase> created;
    for (const Override &override : m_overrides) {
        if (override.matches(provider)) {
            created = override.create(*this, provider);
            break;
        }
    }
    if (!created) {
        created = provider.createElement(*this);
    }
    // The element keeps its own copy because error texts and disposal need the provider long after
    // the caller's object may be gone.
    created->m_provider = provider.clone();
    ElementBase &element = *created;
    *provider.slot(*this, true) = std::move(created);
    // The element is already in its slot here. If its build asks for the same provider again, the
    // lookup finds it with m_building set and ensureFresh reports a cycle instead of recursing
    // without end.
    rebuild(element);
    return element;
}

ElementBase &ContainerCore::freshElement(const ProviderBase &provider)
{
    ElementBase &element = elementFor(provider);
    ensureFresh(element);
    return element;
}

// The listener is added after the element is fresh, so it does not receive the change made by that
// build; fireImmediately is the way to get the current value. With that option the provider's
// element must be a ValueElementBase, as the cast is unchecked.
void ContainerCore::attachListener(const ProviderBase &provider, const std::shared_ptr<ListenerBase> &listener,
                                   ListenOptions options)
{
    ElementBase &element = freshElement(provider);
    addListener(element, listener);
    if (options.fireImmediately) {
        static_cast<ValueElementBase &>(element).deliverCurrent(listener);
    }
}

// Names the loop from the element's place on the build stack back to itself. With A, B, C being
// built and C asking for B, the text reads B -> C -> B. An element that is only being checked is
// not on the stack, so its name stands alone.
void ContainerCore::throwCycle(const ElementBase &element) const
{
    QStringList names;
    auto it = std::find(m_buildStack.begin(), m_buildStack.end(), &element);
    for (; it != m_buildStack.end(); ++it) {
        names << (*it)->provider().debugName();
    }
    names << element.provider().debugName();
    throw ProviderCycleError("circular dependency between providers: "
                             + names.join(QStringLiteral(" -> ")).toStdString());
}

// Rebuilds at once if the element was never built or was invalidated. If it is merely stale, its
// dependencies are freshened first and it is rebuilt only when one of them reports another version
// than the edge recorded: seen 3 and still 3 keeps the element, 4 rebuilds it.
void ContainerCore::ensureFresh(ElementBase &element)
{
    if (element.m_building || element.m_checking) {
        throwCycle(element);
    }
    if (!element.m_built || element.m_invalidated) {
        rebuild(element);
        return;
    }
    if (!element.m_stale) {
        return;
    }
    element.m_checking = true;
    try {
        // Dependencies are checked in the order they were watched, stopping at the first that
        // moved. A later one may have been watched only because of an earlier value, so it should
        // not be refreshed before that value is known to hold.
        for (std::size_t i = 0; i < element.m_dependencies.size(); ++i) {
            // Copied, and reached by index, so that no reference into the vector is held while
            // ensureFresh runs provider code.
            const Edge edge = element.m_dependencies[i];
            ensureFresh(*edge.element);
            if (edge.element->version(edge.facet) != edge.seenVersion) {
                element.m_checking = false;
                rebuild(element);
                return;
            }
        }
    } catch (...) {
        // m_stale stays set, so the next access repeats the check instead of taking the element as
        // fresh.
        element.m_checking = false;
        throw;
    }
    element.m_checking = false;
    element.m_stale = false;
}

// Ends the previous build's subscriptions, callbacks and Ref, runs the body with a new Ref, then
// drops the edges that were not watched again. The old dependencies keep this element in their
// dependant lists during the build, so they do not look unused in between.
void ContainerCore::rebuild(ElementBase &element)
{
    // True only for a forced rebuild; one caused by a changed dependency does not count as
    // refreshing.
    const bool refreshing = element.m_built && element.m_invalidated;
    if (element.m_built) {
        closeOwnSubscriptions(element);
        runDisposeCallbacks(element);
    }
    // Cuts off every Ref copy from the previous build, so late callbacks holding one get
    // ProviderDisposedError from self() and cannot act on the new build.
    if (element.m_ref) {
        element.m_ref->element = nullptr;
    }
    element.m_ref = std::make_shared<RefState>();
    element.m_ref->element = &element;
    std::vector<Edge> previous = std::move(element.m_dependencies);
    element.m_dependencies.clear();
    // Both flags are cleared before the build. markStale returns early on a stale element, so
    // clearing them afterwards would lose an invalidation that arrives while the body runs.
    element.m_stale = false;
    element.m_invalidated = false;
    element.m_refreshing = refreshing;
    // Links taken in the previous build stop counting here. Closing one later does nothing,
    // because its RefState no longer points to an element.
    element.m_keepAliveLinks = 0;
    element.m_building = true;
    m_buildStack.push_back(&element);

    Ref ref(element.m_ref);
    try {
        element.runBuild(ref);
    } catch (...) {
        // A failing body is reported, not passed to the caller. The element still counts as built,
        // so it is not tried again until it becomes stale or invalidated.
        reportError(std::current_exception(), QStringLiteral("building ") + element.provider().debugName());
    }

    m_buildStack.pop_back();
    element.m_building = false;
    element.m_refreshing = false;
    // Numbered once, at the end of the first build. If B watches A while building, A finishes
    // first and gets 1, B gets 2, and the destructor takes B before A.
    if (!element.m_built) {
        element.m_built = true;
        element.m_createdOrder = ++m_createdCounter;
    }
    ++element.m_instanceVersion;

    // Compared by element and not by facet, because a dependant is listed once however many facets
    // it watches. If two old edges name the same dropped element, the second removal finds nothing
    // and does no harm.
    for (const Edge &edge : previous) {
        const bool stillWatched
            = std::any_of(element.m_dependencies.begin(), element.m_dependencies.end(),
                          [&](const Edge &current) { return current.element == edge.element; });
        if (!stillWatched) {
            removeDependant(*edge.element, element);
        }
    }
}

// Keeps one edge per element and facet, but a single dependant entry per element. A repeated watch
// keeps the version seen first, so a change between two watches in one build still shows up as a
// difference.
void ContainerCore::addDependency(ElementBase &dependant, ElementBase &dependency, Facet facet)
{
    if (&dependant == &dependency) {
        throwCycle(dependant);
    }
    for (Edge &edge : dependant.m_dependencies) {
        if (edge.element == &dependency && edge.facet == facet) {
            return;
        }
    }
    dependant.m_dependencies.push_back(Edge {&dependency, facet, dependency.version(facet)});
    auto &dependants = dependency.m_dependants;
    if (std::find(dependants.begin(), dependants.end(), &dependant) == dependants.end()) {
        dependants.push_back(&dependant);
    }
}

// Spreads staleness to all transitive dependants without building anything. Stopping at an element
// that is already stale also ends the recursion on loops.
void ContainerCore::markStale(ElementBase &element)
{
    if (element.m_stale) {
        return;
    }
    element.m_stale = true;
    // Only elements with listeners are rechecked from the queue; others wait until somebody reads
    // them. The raw pointer relies on drain() disposing only after the queue has run empty.
    if (!element.m_listeners.empty()) {
        ElementBase *target = &element;
        enqueue([this, target] { ensureFresh(*target); });
    }
    const auto dependants = element.m_dependants;
    for (ElementBase *dependant : dependants) {
        markStale(*dependant);
    }
}

void ContainerCore::noteChange(ElementBase &element)
{
    if (element.m_changesInBatch == 0) {
        m_changedInBatch.push_back(&element);
    }
    // The 1000th change in a round still passes and the 1001st throws. drain() resets the counts
    // each time the queue runs empty.
    if (++element.m_changesInBatch > kChangeLimit) {
        throw ProviderCycleError("providers keep changing each other without settling: "
                                 + element.provider().debugName().toStdString());
    }
}

void ContainerCore::invalidate(const ProviderBase &provider)
{
    if (ElementBase *element = existingElement(provider)) {
        invalidateElement(*element);
    }
}

// Affects only members that exist at this moment; a family without a store has nothing to
// invalidate.
void ContainerCore::invalidateFamily(const Identity *family)
{
    FamilyStoreBase *store = findFamilyStore(family);
    if (!store) {
        return;
    }
    std::vector<ElementBase *> members;
    store->collect(members);
    for (ElementBase *member : members) {
        invalidateElement(*member);
    }
}

void ContainerCore::invalidateElement(ElementBase &element)
{
    // Set even when the element is already stale: staleness alone ends without a rebuild if no
    // watched version moved, whereas this flag forces one.
    element.m_invalidated = true;
    if (element.m_stale) {
        return;
    }
    markStale(element);
}

bool ContainerCore::isUnused(const ElementBase &element) const
{
    return element.m_listeners.empty() && element.m_dependants.empty() && element.m_keepAliveLinks == 0;
}

// A plain read leaves neither listener nor dependant, so nothing would later propose the element
// for disposal. The hold keeps it for further reads until the event loop comes round, and its
// release then makes it a candidate.
void ContainerCore::holdAfterRead(ElementBase &element)
{
    if (m_closing || !element.provider().isAutoDispose() || !isUnused(element)) {
        return;
    }
    if (!element.m_readHold) {
        element.m_readHold = true;
        m_readHolds.push_back(&element);
    }
    // One zero-delay timer serves all holds taken before it fires; it needs a running event loop
    // in this thread.
    if (!m_holdTickScheduled && m_context) {
        m_holdTickScheduled = true;
        QTimer::singleShot(0, m_context.get(), [this] { releaseReadHolds(); });
    }
}

// The pointers are still valid because drain() skips held elements. The flag and the list are
// reset first, so reads made from here on schedule a new timer.
void ContainerCore::releaseReadHolds()
{
    m_holdTickScheduled = false;
    BatchScope batch(*this);
    const auto holds = std::move(m_readHolds);
    m_readHolds.clear();
    for (ElementBase *element : holds) {
        element->m_readHold = false;
        considerDispose(*element);
    }
}

// Only nominates the element; drain() tests it again before disposing, because it may have found a
// new user by then. The list holds no duplicates, so one round cannot destroy a candidate twice.
void ContainerCore::considerDispose(ElementBase &element)
{
    if (m_closing || element.m_disposed || !element.provider().isAutoDispose()) {
        return;
    }
    if (element.m_building || element.m_readHold || !isUnused(element)) {
        return;
    }
    if (std::find(m_disposeCandidates.begin(), m_disposeCandidates.end(), &element)
        == m_disposeCandidates.end()) {
        m_disposeCandidates.push_back(&element);
    }
}

// The reference is dead after this call, since the element is destroyed when owned goes out of
// scope.
void ContainerCore::dispose(ElementBase &element)
{
    // Set before anything else so that the clean-up below cannot nominate this element again.
    element.m_disposed = true;
    eraseValue(m_disposeCandidates, &element);
    closeOwnSubscriptions(element);
    runDisposeCallbacks(element);
    if (element.m_ref) {
        element.m_ref->element = nullptr;
    }
    const auto dependencies = std::move(element.m_dependencies);
    element.m_dependencies.clear();
    // Dependencies that lose their last user here become candidates themselves. If only B watched
    // A, disposing B nominates A, and the next round of drain() takes it.
    for (const Edge &edge : dependencies) {
        removeDependant(*edge.element, element);
    }
    element.releaseState(false);
    // The element owns the provider copy that knows its slot: take the element out before erasing.
    auto *slot = element.provider().slot(*this, false);
    std::unique_ptr<ElementBase> owned = slot ? std::move(*slot) : nullptr;
    if (owned) {
        owned->provider().eraseSlot(*this);
    }
}

void ContainerCore::removeDependant(ElementBase &dependency, ElementBase &dependant)
{
    eraseValue(dependency.m_dependants, &dependant);
    considerDispose(dependency);
}

void ContainerCore::addListener(ElementBase &element, std::shared_ptr<ListenerBase> listener)
{
    listener->element = &element;
    listener->core = this;
    element.m_listeners.push_back(std::move(listener));
}

// The closed flag is set before the listener leaves the list, so deliveries already queued for it
// are skipped. Callers hold their own shared_ptr, because the erase may drop the element's
// reference.
void ContainerCore::removeListener(ListenerBase &listener)
{
    if (listener.closed) {
        return;
    }
    listener.closed = true;
    ElementBase *element = listener.element;
    listener.element = nullptr;
    if (!element) {
        return;
    }
    auto &listeners = element->m_listeners;
    listeners.erase(std::remove_if(listeners.begin(), listeners.end(),
                                   [&](const auto &candidate) { return candidate.get() == &listener; }),
                    listeners.end());
    considerDispose(*element);
}

void ContainerCore::addOwnSubscription(ElementBase &owner, std::shared_ptr<ListenerBase> listener)
{
    owner.m_ownSubscriptions.push_back(std::move(listener));
}

void ContainerCore::closeOwnSubscriptions(ElementBase &element)
{
    // Moved out first, so that a nested call finds an empty list.
    const auto subscriptions = std::move(element.m_ownSubscriptions);
    element.m_ownSubscriptions.clear();
    for (const auto &subscription : subscriptions) {
        // During shutdown the flag is enough: the destructor clears each element's listener list
        // itself.
        if (m_closing) {
            subscription->closed = true;
        } else {
            removeListener(*subscription);
        }
    }
}

void ContainerCore::addDisposeCallback(ElementBase &element, std::function<void()> callback)
{
    element.m_onDispose.push_back(std::move(callback));
}

// Callbacks are taken out before they run, so each runs once and may register others without
// disturbing this loop. One that throws is reported and the rest still run.
void ContainerCore::runDisposeCallbacks(ElementBase &element)
{
    const auto callbacks = std::move(element.m_onDispose);
    element.m_onDispose.clear();
    for (const auto &callback : callbacks) {
        try {
            callback();
        } catch (...) {
            reportError(std::current_exception(),
                        QStringLiteral("disposing ") + element.provider().debugName());
        }
    }
}

void ContainerCore::addKeepAliveLink(ElementBase &element)
{
    ++element.m_keepAliveLinks;
}

void ContainerCore::removeKeepAliveLink(ElementBase &element)
{
    if (element.m_keepAliveLinks > 0) {
        --element.m_keepAliveLinks;
    }
    considerDispose(element);
}

void ContainerCore::enqueue(std::function<void()> work)
{
    m_queue.push_back(std::move(work));
}

void ContainerCore::beginBatch()
{
    ++m_depth;
}

void ContainerCore::endBatch()
{
    // Only the outermost batch drains. Work run by drain() may open batches that bring the depth
    // back to zero; m_draining stops a nested drain, and the outer loop picks up what they queued.
    if (--m_depth == 0 && !m_draining && !m_closing) {
        drain();
    }
}

// Repeats until both the queue and the candidate list are empty, because disposal can queue new
// work and nominate more elements.
void ContainerCore::drain()
{
    m_draining = true;
    for (;;) {
        while (!m_queue.empty()) {
            // Taken off the queue before it runs, since the work may append to the queue.
            auto work = std::move(m_queue.front());
            m_queue.pop_front();
            try {
                work();
            } catch (...) {
                reportError(std::current_exception(), QStringLiteral("delivering a change"));
            }
        }
        // Must come before the disposals below, which could destroy elements in this list.
        for (ElementBase *element : m_changedInBatch) {
            element->m_changesInBatch = 0;
        }
        m_changedInBatch.clear();
        if (m_disposeCandidates.empty()) {
            break;
        }
        const auto candidates = std::move(m_disposeCandidates);
        m_disposeCandidates.clear();
        for (ElementBase *candidate : candidates) {
            // Earlier disposals may have made a candidate used again; it is still a live element.
            if (!candidate->m_disposed && !candidate->m_readHold && !candidate->m_building
                && isUnused(*candidate)) {
                dispose(*candidate);
            }
        }
    }
    m_draining = false;
}

void ContainerCore::reportError(std::exception_ptr error, const QString &context)
{
    if (m_errorHandler) {
        m_errorHandler(std::move(error), context);
        return;
    }
    qWarning().noquote() << "[Providers]" << context + QStringLiteral(":") << describeError(error);
}

void ContainerCore::setErrorHandler(std::function<void(std::exception_ptr, const QString &)> handler)
{
    m_errorHandler = std::move(handler);
}

// A stored error is rethrown in preference to the general message, so the caller learns why the
// notifier is missing.
void throwNoNotifier(const ValueElementBase &element)
{
    if (element.error()) {
        std::rethrow_exception(element.error());
    }
    throw std::logic_error("provider has no notifier: " + element.provider().debugName().toStdString());
}

void throwNoNotifierMade(const ElementBase &element)
{
    throw std::logic_error("provider body returned no notifier: " + element.provider().debugName().toStdString());
}

// ---- WatchScope, ReadScope ----

WatchScope::WatchScope(ElementBase &watcher, const ProviderBase &provider, Facet facet)
    : m_core(watcher.core())
{
    // The batch opened here is closed by the destructor, but a constructor that throws never gets
    // its destructor run, so the catch block has to close it.
    m_core.beginBatch();
    try {
        // The element is brought up to date before the edge is recorded, so the edge stores the
        // current version and not one from before a rebuild.
        m_element = &m_core.freshElement(provider);
        m_core.addDependency(watcher, *m_element, facet);
    } catch (...) {
        m_core.endBatch();
        throw;
    }
}

WatchScope::~WatchScope()
{
    m_core.endBatch();
}

ReadScope::ReadScope(ContainerCore &core, const ProviderBase &provider)
    : m_core(core)
{
    m_core.beginBatch();
    try {
        // Unlike WatchScope this records no edge, so later changes do not make the reader stale;
        // it only takes a hold.
        m_element = &m_core.freshElement(provider);
        m_core.holdAfterRead(*m_element);
    } catch (...) {
        m_core.endBatch();
        throw;
    }
}

ReadScope::~ReadScope()
{
    m_core.endBatch();
}

// onError may be empty, in which case errors go to the container's reportError. onChange is called
// without a check and must be set.
std::shared_ptr<ListenerBase> newListener(std::function<void(const void *, const void *)> onChange,
                                          std::function<void(std::exception_ptr)> onError)
{
    auto listener = std::make_shared<ListenerBase>();
    listener->onChange = std::move(onChange);
    listener->onError = std::move(onError);
    return listener;
}

} // namespace detail

// ---- Override ----

Override::Override(std::shared_ptr<const detail::Identity> target, std::shared_ptr<const detail::KeyHolderBase> key,
                   Factory factory)
    : m_target(std::move(target))
    , m_key(std::move(key))
    , m_factory(std::move(factory))
{
}

Override::Override(std::shared_ptr<const detail::Identity> target, std::shared_ptr<const detail::KeyHolderBase> key,
                   detail::ElementFactory factory, std::shared_ptr<const void> body)
    : m_target(std::move(target))
    , m_key(std::move(key))
    , m_elementFactory(factory)
    , m_body(std::move(body))
{
}

// An override without a key matches every provider with the target identity; one with a key also
// needs an equal key and never matches a provider without one.
bool Override::matches(const detail::ProviderBase &requested) const
{
    if (requested.identity() != m_target.get()) {
        return false;
    }
    return !m_key || (requested.key() && m_key->equals(*requested.key()));
}

// An override made from a ready body uses its element factory and ignores the requested provider;
// the other kind passes that provider on to its factory.
std::unique_ptr<detail::ElementBase> Override::create(detail::ContainerCore &core,
                                                      const detail::ProviderBase &requested) const
{
    if (m_elementFactory) {
        return m_elementFactory(core, m_body);
    }
    return m_factory(core, requested);
}

// ---- KeepAliveLink ----

KeepAliveLink::KeepAliveLink(std::shared_ptr<detail::RefState> ref)
    : m_ref(std::move(ref))
{
}

KeepAliveLink::KeepAliveLink(KeepAliveLink &&other) noexcept
    : m_ref(std::move(other.m_ref))
{
    // The emptied source must not lower the count again when it is destroyed.
    other.m_ref.reset();
}

KeepAliveLink &KeepAliveLink::operator=(KeepAliveLink &&other) noexcept
{
    if (this != &other) {
        close();
        m_ref = std::move(other.m_ref);
        other.m_ref.reset();
    }
    return *this;
}

KeepAliveLink::~KeepAliveLink()
{
    close();
}

// Releases the link at most once, as m_ref is emptied first. If the element was rebuilt, disposed
// or destroyed with its container, there is no element to reach and nothing happens.
void KeepAliveLink::close()
{
    auto ref = m_ref.lock();
    m_ref.reset();
    if (ref && ref->element) {
        detail::ContainerCore &core = ref->element->core();
        detail::BatchScope batch(core);
        core.removeKeepAliveLink(*ref->element);
    }
}

// ---- ProviderSubscription ----

ProviderSubscription::ProviderSubscription(std::shared_ptr<detail::ListenerBase> listener)
    : m_listener(std::move(listener))
{
}

ProviderSubscription &ProviderSubscription::operator=(ProviderSubscription &&other) noexcept
{
    if (this != &other) {
        // The subscription held so far is ended before the new one is taken over, or its listener
        // would stay attached with no handle to close it.
        close();
        m_listener = std::move(other.m_listener);
    }
    return *this;
}

ProviderSubscription::~ProviderSubscription()
{
    close();
}

void ProviderSubscription::close()
{
    auto listener = std::move(m_listener);
    m_listener.reset();
    if (!listener || listener->closed) {
        return;
    }
    // A listener that was never attached has no core to be removed from, so the flag is all there
    // is to set.
    if (!listener->core) {
        listener->closed = true;
        return;
    }
    detail::ContainerCore &core = *listener->core;
    detail::BatchScope batch(core);
    core.removeListener(*listener);
}

bool ProviderSubscription::isClosed() const
{
    // Also true once the container is gone, because its destructor marks the listeners closed.
    return !m_listener || m_listener->closed;
}

// ---- Ref ----

Ref::Ref(std::shared_ptr<detail::RefState> state)
    : m_state(std::move(state))
{
}

// The gate for everything a Ref does to its element: a Ref works only for the build it was made
// for. Code that runs late can ask mounted() first.
detail::ElementBase &Ref::self() const
{
    if (!m_state || !m_state->element) {
        throw ProviderDisposedError("a provider's Ref was used after the provider was rebuilt or disposed");
    }
    return *m_state->element;
}

// Only marks the element. The rebuild follows on the next read, or from the queue if it has
// listeners.
void Ref::invalidateSelf() const
{
    detail::ElementBase &element = self();
    detail::BatchScope batch(element.core());
    element.core().invalidateElement(element);
}

// The callback runs once, before the next rebuild or on disposal, whichever comes first; a body
// that needs it again registers it in each build.
void Ref::onDispose(std::function<void()> callback) const
{
    detail::ElementBase &element = self();
    element.core().addDisposeCallback(element, std::move(callback));
}

// Each call adds one to the count, so two links must both be closed before the element can become
// unused. A rebuild drops them all, so the body has to ask again.
KeepAliveLink Ref::keepAlive() const
{
    detail::ElementBase &element = self();
    element.core().addKeepAliveLink(element);
    return KeepAliveLink(m_state);
}

// Adds no dependency edge: a change of the target calls the listener but does not rebuild this
// element. The element owns the listener and closes it on its next rebuild or disposal.
void Ref::subscribe(const detail::ProviderBase &target, std::shared_ptr<detail::ListenerBase> listener,
                    ListenOptions options) const
{
    detail::ElementBase &element = self();
    detail::BatchScope batch(element.core());
    element.core().attachListener(target, listener, options);
    element.core().addOwnSubscription(element, std::move(listener));
}

bool Ref::mounted() const
{
    return m_state && m_state->element;
}

ProviderContainer &Ref::container() const
{
    return self().core().owner();
}

// ---- ProviderContainer ----

ProviderContainer::ProviderContainer(std::vector<Override> overrides)
    : m_core(std::make_unique<detail::ContainerCore>(*this, std::move(overrides)))
{
}

ProviderContainer::~ProviderContainer() = default;

// The returned handle closes the listener when destroyed, so the caller has to keep it for as long
// as it wants changes.
ProviderSubscription ProviderContainer::subscribe(const detail::ProviderBase &target,
                                                   std::shared_ptr<detail::ListenerBase> listener,
                                                   ListenOptions options)
{
    detail::BatchScope batch(*m_core);
    m_core->attachListener(target, listener, options);
    return ProviderSubscription(std::move(listener));
}

// Asks without building; a stale element counts as existing.
bool ProviderContainer::exists(const detail::ProviderBase &provider)
{
    return m_core->existingElement(provider) != nullptr;
}

void ProviderContainer::setErrorHandler(std::function<void(std::exception_ptr, const QString &)> handler)
{
    m_core->setErrorHandler(std::move(handler));
}

} // namespace veltra::providers
