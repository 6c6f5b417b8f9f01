#pragma once

// The reactive container behind the screens and services: providers declare how a value is made, a
// ProviderContainer holds the values, and a Ref lets one provider watch, read and listen to others.
//
// Changes are delivered synchronously and in a fixed order. A write made while the container is already
// delivering (a listener that writes another provider) is queued and delivered after the current change,
// never re-entrantly. Dependants are rebuilt lazily: a provider that somebody listens to (directly or
// through the providers that watch it) is rebuilt as soon as one of its dependencies changes; one that
// nobody listens to is rebuilt on its next read.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

class QObject;

namespace veltra::providers {

class ProviderContainer;
class Ref;
class Override;

// Providers that depend on each other in a circle, or listeners that keep changing each other's providers
// without settling.
class ProviderCycleError : public std::logic_error
{
public:
    using std::logic_error::logic_error;
};

// A Ref used after its provider was rebuilt or disposed (for example after a co_await in a coroutine body).
class ProviderDisposedError : public std::logic_error
{
public:
    using std::logic_error::logic_error;
};

struct ListenOptions
{
    // Call the listener at once with the current value (and no previous value).
    bool fireImmediately = false;
};

namespace detail {

class ElementBase;
class ContainerCore;
struct RefState;

// The text of an exception: what() of a standard exception, otherwise a fixed text.
QString describeError(const std::exception_ptr &error);

// What a dependant depends on: the provider's value, or only its instance (a notifier, a future), which
// changes when the provider is rebuilt.
enum class Facet { Value, Instance };

// The identity of one provider declaration (or one family); copies of a provider share it.
struct Identity
{
    QString name;
    bool autoDispose = false;
};

// The element map of one family inside one container, keyed by the family's argument.
class FamilyStoreBase
{
public:
    virtual ~FamilyStoreBase() = default;
    virtual void collect(std::vector<ElementBase *> &out) const = 0;
};

// The argument of a family member, erased.
class KeyHolderBase
{
public:
    virtual ~KeyHolderBase() = default;
    virtual bool equals(const KeyHolderBase &other) const = 0;
    virtual QString text() const = 0;
    virtual std::unique_ptr<ElementBase> *slot(ContainerCore &core, const Identity *family,
                                               bool create) const = 0;
    virtual void erase(ContainerCore &core, const Identity *family) const = 0;
};

// Makes the element of a provider kind around a body (the provider's, or an override's).
using ElementFactory = std::unique_ptr<ElementBase> (*)(ContainerCore &core, std::shared_ptr<const void> body);

// The common part of every provider declaration: its identity (name, auto-dispose, family argument), its
// body, erased, and the factory of its element. The typed provider classes add no state, so a copy of
// this part stands for the provider inside a container.
class ProviderBase
{
public:
    // The name given by the declaring code, such as "authProvider".
    const QString &name() const { return m_identity->name; }
    // The name with the family argument when there is one: "studentListProvider(school-1)".
    QString debugName() const;
    bool isAutoDispose() const { return m_identity->autoDispose; }

    const Identity *identity() const { return m_identity.get(); }
    const std::shared_ptr<const Identity> &sharedIdentity() const { return m_identity; }
    const KeyHolderBase *key() const { return m_key.get(); }
    const std::shared_ptr<const KeyHolderBase> &sharedKey() const { return m_key; }
    const std::shared_ptr<const void> &body() const { return m_body; }

    std::unique_ptr<ProviderBase> clone() const;
    std::unique_ptr<ElementBase> createElement(ContainerCore &core) const { return m_factory(core, m_body); }

    std::unique_ptr<ElementBase> *slot(ContainerCore &core, bool create) const;
    void eraseSlot(ContainerCore &core) const;

protected:
    ProviderBase(QString name, bool autoDispose, std::shared_ptr<const void> body, ElementFactory factory);
    ProviderBase(std::shared_ptr<const Identity> identity, std::shared_ptr<const KeyHolderBase> key,
                 std::shared_ptr<const void> body, ElementFactory factory);

private:
    std::shared_ptr<const Identity> m_identity;
    std::shared_ptr<const KeyHolderBase> m_key;
    std::shared_ptr<const void> m_body;
    ElementFactory m_factory = nullptr;
};

// A subscription of a listener to one element. The change callback is erased: it gets pointers to the
// previous value (a std::optional<T>) and the next value (a T) of the element's value type.
class ListenerBase
{
public:
    ElementBase *element = nullptr;
    ContainerCore *core = nullptr;
    bool closed = false;
    std::function<void(const void *previous, const void *next)> onChange;
    std::function<void(std::exception_ptr)> onError;
};

struct Edge
{
    ElementBase *element;
    Facet facet;
    std::uint64_t seenVersion;
};

// The live state of one provider inside one container.
class ElementBase
{
public:
    explicit ElementBase(ContainerCore &core);
    virtual ~ElementBase();
    ElementBase(const ElementBase &) = delete;
    ElementBase &operator=(const ElementBase &) = delete;

    const ProviderBase &provider() const { return *m_provider; }
    ContainerCore &core() const { return m_core; }
    bool isBuilding() const { return m_building; }
    // True while this build was started by an invalidation rather than by a changed dependency.
    bool isRefreshing() const { return m_refreshing; }

    std::uint64_t version(Facet facet) const
    {
        return facet == Facet::Value ? m_valueVersion : m_instanceVersion;
    }
    const std::vector<std::shared_ptr<ListenerBase>> &listeners() const { return m_listeners; }

    // For the typed elements: the value changed (or became an error); dependants become stale.
    void valueChanged();

protected:
    // Runs the provider's body and stores its result. Exceptions of the body are the element's to keep.
    virtual void runBuild(Ref &ref) = 0;
    // Lets go of what the element holds (notifier, stream subscription, pending future) on disposal.
    virtual void releaseState(bool containerClosing) { (void)containerClosing; }

private:
    friend class ContainerCore;

    ContainerCore &m_core;
    std::unique_ptr<ProviderBase> m_provider;
    std::vector<Edge> m_dependencies;
    std::vector<ElementBase *> m_dependants;
    std::vector<std::shared_ptr<ListenerBase>> m_listeners;
    std::vector<std::function<void()>> m_onDispose;
    std::vector<std::shared_ptr<ListenerBase>> m_ownSubscriptions;
    std::shared_ptr<RefState> m_ref;
    std::uint64_t m_valueVersion = 0;
    std::uint64_t m_instanceVersion = 0;
    std::uint64_t m_createdOrder = 0;
    int m_keepAliveLinks = 0;
    int m_changesInBatch = 0;
    bool m_built = false;
    bool m_building = false;
    bool m_stale = false;
    bool m_invalidated = false;
    bool m_refreshing = false;
    bool m_readHold = false;
    bool m_checking = false;
    bool m_disposed = false;
};

struct RefState
{
    ElementBase *element = nullptr;
};

// The machinery of a ProviderContainer: the element graph, the delivery queue and the disposal rules.
class ContainerCore
{
public:
    ContainerCore(ProviderContainer &owner, std::vector<Override> overrides);
    ~ContainerCore();

    ProviderContainer &owner() const { return m_owner; }

    // The element of a provider, created and built on first use.
    ElementBase &elementFor(const ProviderBase &provider);
    ElementBase *existingElement(const ProviderBase &provider);
    // Rebuilds the element when it is invalidated or one of its dependencies changed.
    void ensureFresh(ElementBase &element);
    // elementFor and ensureFresh in one.
    ElementBase &freshElement(const ProviderBase &provider);
    // Subscribes the listener to the provider's element (a value element); with fireImmediately, the
    // current value or error is queued for it.
    void attachListener(const ProviderBase &provider, const std::shared_ptr<ListenerBase> &listener,
                        ListenOptions options);

    void addDependency(ElementBase &dependant, ElementBase &dependency, Facet facet);
    // Keeps an unused auto-dispose element until the event loop runs again (a plain read).
    void holdAfterRead(ElementBase &element);
    void invalidate(const ProviderBase &provider);
    void invalidateFamily(const Identity *family);
    void invalidateElement(ElementBase &element);

    void addListener(ElementBase &element, std::shared_ptr<ListenerBase> listener);
    void removeListener(ListenerBase &listener);
    void addOwnSubscription(ElementBase &owner, std::shared_ptr<ListenerBase> listener);
    void addDisposeCallback(ElementBase &element, std::function<void()> callback);
    void addKeepAliveLink(ElementBase &element);
    void removeKeepAliveLink(ElementBase &element);

    // Delivery: work queued here runs in order once the outermost container operation ends.
    void enqueue(std::function<void()> work);
    void beginBatch();
    void endBatch();
    void reportError(std::exception_ptr error, const QString &context);
    void setErrorHandler(std::function<void(std::exception_ptr, const QString &)> handler);

    std::unique_ptr<ElementBase> *plainSlot(const Identity *identity, bool create);
    void erasePlain(const Identity *identity);
    FamilyStoreBase &familyStore(const Identity *family, std::unique_ptr<FamilyStoreBase> (*make)());
    FamilyStoreBase *findFamilyStore(const Identity *family);

    // Builds the cycle message when a provider under construction is asked for again.
    [[noreturn]] void throwCycle(const ElementBase &element) const;

    bool isClosing() const { return m_closing; }
    void markStale(ElementBase &element);
    // Counts the changes of one element within one delivery round; too many means providers that keep
    // changing each other.
    void noteChange(ElementBase &element);

private:
    bool isUnused(const ElementBase &element) const;
    void rebuild(ElementBase &element);
    void considerDispose(ElementBase &element);
    void dispose(ElementBase &element);
    void removeDependant(ElementBase &dependency, ElementBase &dependant);
    void closeOwnSubscriptions(ElementBase &element);
    void runDisposeCallbacks(ElementBase &element);
    void releaseReadHolds();
    void drain();

    ProviderContainer &m_owner;
    std::vector<Override> m_overrides;
    std::unordered_map<const Identity *, std::unique_ptr<ElementBase>> m_plain;
    std::unordered_map<const Identity *, std::unique_ptr<FamilyStoreBase>> m_families;
    std::deque<std::function<void()>> m_queue;
    std::vector<ElementBase *> m_disposeCandidates;
    std::vector<ElementBase *> m_readHolds;
    std::vector<ElementBase *> m_changedInBatch;
    std::vector<const ElementBase *> m_buildStack;
    std::function<void(std::exception_ptr, const QString &)> m_errorHandler;
    std::unique_ptr<QObject> m_context;
    std::uint64_t m_createdCounter = 0;
    int m_depth = 0;
    bool m_draining = false;
    bool m_holdTickScheduled = false;
    bool m_closing = false;
};

// Runs a container operation as one batch: deliveries queued inside it run when the outermost batch ends.
class BatchScope
{
public:
    explicit BatchScope(ContainerCore &core)
        : m_core(core)
    {
        m_core.beginBatch();
    }
    ~BatchScope() { m_core.endBatch(); }
    BatchScope(const BatchScope &) = delete;
    BatchScope &operator=(const BatchScope &) = delete;

private:
    ContainerCore &m_core;
};

// Something that watch/read accept: a provider, or one facet of it such as its notifier.
template<typename W>
concept Watchable = requires(const W &w, ElementBase &element)
{
    {
        w.target()
        } -> std::convertible_to<const ProviderBase &>;
    {
        W::facet
        } -> std::convertible_to<Facet>;
    w.get(element);
};

// A provider whose value can be listened to.
template<typename W>
concept ValueListenable = Watchable<W> &&(W::facet == Facet::Value) && requires
{
    typename W::Value;
};

template<typename T>
concept EqualityComparable = requires(const T &a, const T &b)
{
    {
        a == b
        } -> std::convertible_to<bool>;
};

// Whether a new value counts as a change: values that can be compared are compared, others always change.
template<typename T> bool sameValue(const T &a, const T &b)
{
    if constexpr (EqualityComparable<T>) {
        return a == b;
    } else {
        (void)a;
        (void)b;
        return false;
    }
}

// The part of a value element that does not depend on the value's type: the error of the last build
// and the delivery of changes to the listeners.
class ValueElementBase : public ElementBase
{
public:
    explicit ValueElementBase(ContainerCore &core, std::shared_ptr<const void> body = {});

    std::exception_ptr error() const { return m_error; }

    // Stores an error in place of the value; listeners hear of it and dependants become stale.
    void setError(std::exception_ptr error);

    // Queues a call of the listener with the current value (and no previous one), or with the current
    // error; nothing while the element has neither.
    virtual void deliverCurrent(const std::shared_ptr<ListenerBase> &listener) = 0;

protected:
    // The body of the provider, as the typed element knows it.
    template<typename Body> const Body &body() const { return *static_cast<const Body *>(m_body.get()); }

    // There is no value to give: raises the error of the last build, else a logic_error.
    [[noreturn]] void throwNoValue() const;
    // Clears the error and queues the change for every listener; `keep` owns what `previous` and `next`
    // point to (a std::optional<T> and a T).
    void deliverChange(const std::shared_ptr<const void> &keep, const void *previous, const void *next);
    void enqueueChange(const std::shared_ptr<ListenerBase> &listener, std::shared_ptr<const void> keep,
                       const void *previous, const void *next);
    void enqueueError(const std::shared_ptr<ListenerBase> &listener, std::exception_ptr error);

    std::exception_ptr m_error;

private:
    std::shared_ptr<const void> m_body;
};

// The element of every provider that holds a value of type T (or the error its body raised). Only the
// value slot is typed; the rest lives in Base.
template<typename T, typename Base = ValueElementBase> class ValueElement : public Base
{
public:
    explicit ValueElement(ContainerCore &core, std::shared_ptr<const void> body = {})
        : Base(core, std::move(body))
    {
    }

    bool hasValue() const { return m_value.has_value() && !this->m_error; }

    // The current value; the error of the last build is raised again.
    const T &value() const
    {
        if (this->m_error || !m_value) {
            this->throwNoValue();
        }
        return *m_value;
    }

    // Stores a new value; listeners hear of it and dependants become stale when it differs.
    void setValue(T next)
    {
        if (!this->m_error && m_value && sameValue(*m_value, next)) {
            return;
        }
        this->valueChanged();
        auto change = std::make_shared<std::pair<std::optional<T>, T>>(
            this->m_error ? std::nullopt : std::move(m_value), std::move(next));
        // emplace, not assignment: one copy path per value type, and m_value was moved from anyway
        m_value.emplace(change->second);
        this->deliverChange(change, &change->first, &change->second);
    }

    // Runs the body and stores its result (or its error).
    template<typename Body> void storeResultOf(Body &&body)
    {
        std::optional<T> result;
        try {
            result.emplace(body());
        } catch (...) {
            this->setError(std::current_exception());
            return;
        }
        setValue(std::move(*result));
    }

    void deliverCurrent(const std::shared_ptr<ListenerBase> &listener) override
    {
        if (hasValue()) {
            auto change = std::make_shared<std::pair<std::optional<T>, T>>(std::nullopt, *m_value);
            this->enqueueChange(listener, change, &change->first, &change->second);
        } else if (this->m_error) {
            this->enqueueError(listener, this->m_error);
        }
    }

private:
    std::optional<T> m_value;
};

} // namespace detail

// A provider replaced inside one container (tests and previews), made by a provider's overrideWith.
class Override
{
public:
    using Factory = std::function<std::unique_ptr<detail::ElementBase>(
        detail::ContainerCore &, const detail::ProviderBase &requested)>;

    // Every requested provider gets an element made by `factory`.
    Override(std::shared_ptr<const detail::Identity> target, std::shared_ptr<const detail::KeyHolderBase> key,
             Factory factory);
    // Every requested provider gets the element `factory` makes around `body`.
    Override(std::shared_ptr<const detail::Identity> target, std::shared_ptr<const detail::KeyHolderBase> key,
             detail::ElementFactory factory, std::shared_ptr<const void> body);

    // Whether this override replaces the requested provider (a whole family or one of its members).
    bool matches(const detail::ProviderBase &requested) const;
    bool isForMember() const { return m_key != nullptr; }
    std::unique_ptr<detail::ElementBase> create(detail::ContainerCore &core,
                                                const detail::ProviderBase &requested) const;

private:
    std::shared_ptr<const detail::Identity> m_target;
    std::shared_ptr<const detail::KeyHolderBase> m_key;
    Factory m_factory;
    detail::ElementFactory m_elementFactory = nullptr;
    std::shared_ptr<const void> m_body;
};

// Keeps an auto-dispose provider alive until closed (or until the provider is rebuilt or disposed).
class KeepAliveLink
{
public:
    KeepAliveLink() = default;
    KeepAliveLink(KeepAliveLink &&other) noexcept;
    KeepAliveLink &operator=(KeepAliveLink &&other) noexcept;
    KeepAliveLink(const KeepAliveLink &) = delete;
    KeepAliveLink &operator=(const KeepAliveLink &) = delete;
    ~KeepAliveLink();
    void close();

private:
    friend class Ref;
    explicit KeepAliveLink(std::shared_ptr<detail::RefState> ref);
    std::weak_ptr<detail::RefState> m_ref;
};

// A listener registered with ProviderContainer::listen; closing it (or destroying it) stops the calls.
class [[nodiscard]] ProviderSubscription
{
public:
    ProviderSubscription() = default;
    explicit ProviderSubscription(std::shared_ptr<detail::ListenerBase> listener);
    ProviderSubscription(ProviderSubscription &&other) noexcept = default;
    ProviderSubscription &operator=(ProviderSubscription &&other) noexcept;
    ProviderSubscription(const ProviderSubscription &) = delete;
    ProviderSubscription &operator=(const ProviderSubscription &) = delete;
    ~ProviderSubscription();

    void close();
    bool isClosed() const;

private:
    std::shared_ptr<detail::ListenerBase> m_listener;
};

// The handle a provider body gets to reach other providers. It is cheap to copy; coroutine bodies take
// it by value. A Ref belongs to one build of its provider: after a rebuild or disposal it refuses to work.
class Ref
{
public:
    explicit Ref(std::shared_ptr<detail::RefState> state);

    // The watched value; this provider is rebuilt when it changes.
    template<detail::Watchable W> decltype(auto) watch(const W &target) const;
    // The current value, without subscribing.
    template<detail::Watchable W> decltype(auto) read(const W &target) const;
    // Calls onChange(previous, next) on every change of the target while this build lasts.
    template<detail::ValueListenable W, typename OnChange>
    void listen(const W &target, OnChange onChange, ListenOptions options = {},
                std::function<void(std::exception_ptr)> onError = {}) const;
    template<typename P> void invalidate(const P &target) const;
    // Rebuilds this provider (at once when somebody listens to it, else on its next read).
    void invalidateSelf() const;
    // Runs when this build is discarded: before a rebuild and on disposal.
    void onDispose(std::function<void()> callback) const;
    // Keeps this auto-dispose provider alive while the link is open.
    KeepAliveLink keepAlive() const;
    // False once this build has been discarded.
    bool mounted() const;
    ProviderContainer &container() const;

private:
    // Subscribes the listener for as long as this build lasts.
    void subscribe(const detail::ProviderBase &target, std::shared_ptr<detail::ListenerBase> listener,
                   ListenOptions options) const;
    detail::ElementBase &self() const;
    std::shared_ptr<detail::RefState> m_state;
};

// Owns the state of every provider used through it. Destroying the container disposes all of them.
class ProviderContainer
{
public:
    explicit ProviderContainer(std::vector<Override> overrides = {});
    ~ProviderContainer();
    ProviderContainer(const ProviderContainer &) = delete;
    ProviderContainer &operator=(const ProviderContainer &) = delete;

    template<detail::Watchable W> decltype(auto) read(const W &target);

    // Calls onChange(previous, next) after every change of the target's value until the subscription closes.
    template<detail::ValueListenable W, typename OnChange>
    ProviderSubscription listen(const W &target, OnChange onChange, ListenOptions options = {},
                                std::function<void(std::exception_ptr)> onError = {});

    // Discards the provider's value (for a family: every member's); it is rebuilt at once when somebody
    // listens to it, else on its next read.
    template<typename P> void invalidate(const P &target);

    // Whether the provider currently has state in this container.
    bool exists(const detail::ProviderBase &provider);

    // Where errors go that nobody can receive: a throwing listener, an unhandled provider error, a
    // cycle of listeners. The default writes a warning line.
    void setErrorHandler(std::function<void(std::exception_ptr, const QString &context)> handler);

    detail::ContainerCore &core() { return *m_core; }

private:
    ProviderSubscription subscribe(const detail::ProviderBase &target,
                                   std::shared_ptr<detail::ListenerBase> listener, ListenOptions options);

    std::unique_ptr<detail::ContainerCore> m_core;
};

// ---- template definitions ----

namespace detail {

// A watch of a provider by a build, as one container batch: the provider's element is fresh and recorded
// as a dependency of the watching element; queued deliveries run when the scope closes.
class WatchScope
{
public:
    WatchScope(ElementBase &watcher, const ProviderBase &provider, Facet facet);
    ~WatchScope();
    WatchScope(const WatchScope &) = delete;
    WatchScope &operator=(const WatchScope &) = delete;
    ElementBase &element() const { return *m_element; }

private:
    ContainerCore &m_core;
    ElementBase *m_element = nullptr;
};

// A read of a provider, as one container batch: the element is fresh, and an unused auto-dispose one is
// kept until the event loop runs again; queued deliveries run when the scope closes.
class ReadScope
{
public:
    ReadScope(ContainerCore &core, const ProviderBase &provider);
    ~ReadScope();
    ReadScope(const ReadScope &) = delete;
    ReadScope &operator=(const ReadScope &) = delete;
    ElementBase &element() const { return *m_element; }

private:
    ContainerCore &m_core;
    ElementBase *m_element = nullptr;
};

std::shared_ptr<ListenerBase> newListener(std::function<void(const void *, const void *)> onChange,
                                          std::function<void(std::exception_ptr)> onError);

// A listener of a provider whose value type is T: the callback gets (const std::optional<T> &previous,
// const T &next).
template<typename T, typename OnChange>
std::shared_ptr<ListenerBase> makeListener(OnChange onChange, std::function<void(std::exception_ptr)> onError)
{
    return newListener(
        [callback = std::move(onChange)](const void *previous, const void *next) {
            callback(*static_cast<const std::optional<T> *>(previous), *static_cast<const T *>(next));
        },
        std::move(onError));
}

template<typename P> void invalidateTarget(ContainerCore &core, const P &target)
{
    if constexpr (std::is_base_of_v<ProviderBase, P>) {
        core.invalidate(target);
    } else {
        core.invalidateFamily(target.identity());
    }
}

} // namespace detail

template<detail::Watchable W> decltype(auto) Ref::watch(const W &target) const
{
    detail::WatchScope scope(self(), target.target(), W::facet);
    return target.get(scope.element());
}

template<detail::Watchable W> decltype(auto) Ref::read(const W &target) const
{
    detail::ReadScope scope(self().core(), target.target());
    return target.get(scope.element());
}

template<detail::ValueListenable W, typename OnChange>
void Ref::listen(const W &target, OnChange onChange, ListenOptions options,
                 std::function<void(std::exception_ptr)> onError) const
{
    subscribe(target.target(),
              detail::makeListener<typename W::Value>(std::move(onChange), std::move(onError)), options);
}

template<typename P> void Ref::invalidate(const P &target) const
{
    detail::ContainerCore &core = self().core();
    detail::BatchScope batch(core);
    detail::invalidateTarget(core, target);
}

template<detail::Watchable W> decltype(auto) ProviderContainer::read(const W &target)
{
    detail::ReadScope scope(*m_core, target.target());
    return target.get(scope.element());
}

template<detail::ValueListenable W, typename OnChange>
ProviderSubscription ProviderContainer::listen(const W &target, OnChange onChange, ListenOptions options,
                                               std::function<void(std::exception_ptr)> onError)
{
    return subscribe(target.target(),
                     detail::makeListener<typename W::Value>(std::move(onChange), std::move(onError)),
                     options);
}

template<typename P> void ProviderContainer::invalidate(const P &target)
{
    detail::BatchScope batch(*m_core);
    detail::invalidateTarget(*m_core, target);
}

} // namespace veltra::providers
