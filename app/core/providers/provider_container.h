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

// The common part of every provider declaration.
class ProviderBase
{
public:
    virtual ~ProviderBase() = default;

    // The name given by the declaring code, such as "authProvider".
    const QString &name() const { return m_identity->name; }
    // The name with the family argument when there is one: "studentListProvider(school-1)".
    QString debugName() const;
    bool isAutoDispose() const { return m_identity->autoDispose; }

    const Identity *identity() const { return m_identity.get(); }
    const std::shared_ptr<const Identity> &sharedIdentity() const { return m_identity; }
    const KeyHolderBase *key() const { return m_key.get(); }
    const std::shared_ptr<const KeyHolderBase> &sharedKey() const { return m_key; }

    virtual std::unique_ptr<ProviderBase> clone() const = 0;
    virtual std::unique_ptr<ElementBase> createElement(ContainerCore &core) const = 0;

    std::unique_ptr<ElementBase> *slot(ContainerCore &core, bool create) const;
    void eraseSlot(ContainerCore &core) const;

protected:
    ProviderBase(QString name, bool autoDispose);
    ProviderBase(std::shared_ptr<const Identity> identity, std::shared_ptr<const KeyHolderBase> key);

private:
    std::shared_ptr<const Identity> m_identity;
    std::shared_ptr<const KeyHolderBase> m_key;
};

// A subscription of a listener to one element.
class ListenerBase
{
public:
    virtual ~ListenerBase() = default;
    ElementBase *element = nullptr;
    ContainerCore *core = nullptr;
    bool closed = false;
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
    FamilyStoreBase &familyStore(const Identity *family,
                                 const std::function<std::unique_ptr<FamilyStoreBase>()> &make);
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

template<typename T> class Listener : public ListenerBase
{
public:
    std::function<void(const std::optional<T> &, const T &)> onChange;
    std::function<void(std::exception_ptr)> onError;
};

// The element of every provider that holds a value of type T (or the error its body raised).
template<typename T> class ValueElement : public ElementBase
{
public:
    using ElementBase::ElementBase;

    bool hasValue() const { return m_value.has_value() && !m_error; }
    std::exception_ptr error() const { return m_error; }

    // The current value; the error of the last build is raised again.
    const T &value() const
    {
        if (m_error) {
            std::rethrow_exception(m_error);
        }
        if (!m_value) {
            throw std::logic_error("provider has no value yet: " + provider().debugName().toStdString());
        }
        return *m_value;
    }

    // Stores a new value; listeners hear of it and dependants become stale when it differs.
    void setValue(T next)
    {
        if (!m_error && m_value && sameValue(*m_value, next)) {
            return;
        }
        valueChanged();
        auto change = std::make_shared<std::pair<std::optional<T>, T>>(
            m_error ? std::nullopt : std::move(m_value), std::move(next));
        m_error = nullptr;
        m_value = change->second;
        for (const auto &base : listeners()) {
            std::weak_ptr<Listener<T>> weak = std::static_pointer_cast<Listener<T>>(base);
            core().enqueue([weak, change] {
                auto listener = weak.lock();
                if (listener && !listener->closed) {
                    listener->onChange(change->first, change->second);
                }
            });
        }
    }

    void setError(std::exception_ptr error)
    {
        valueChanged();
        m_error = std::move(error);
        for (const auto &base : listeners()) {
            std::weak_ptr<Listener<T>> weak = std::static_pointer_cast<Listener<T>>(base);
            core().enqueue([weak, error = m_error, this] {
                auto listener = weak.lock();
                if (!listener || listener->closed) {
                    return;
                }
                if (listener->onError) {
                    listener->onError(error);
                } else {
                    core().reportError(error, QStringLiteral("unhandled error of ") + provider().debugName());
                }
            });
        }
    }

    // Runs the body and stores its result (or its error).
    template<typename Body> void storeResultOf(Body &&body)
    {
        std::optional<T> result;
        try {
            result.emplace(body());
        } catch (...) {
            setError(std::current_exception());
            return;
        }
        setValue(std::move(*result));
    }

private:
    std::optional<T> m_value;
    std::exception_ptr m_error;
};

} // namespace detail

// A provider replaced inside one container (tests and previews), made by a provider's overrideWith.
class Override
{
public:
    using Factory = std::function<std::unique_ptr<detail::ElementBase>(
        detail::ContainerCore &, const detail::ProviderBase &requested)>;

    Override(std::shared_ptr<const detail::Identity> target, std::shared_ptr<const detail::KeyHolderBase> key,
             Factory factory)
        : m_target(std::move(target))
        , m_key(std::move(key))
        , m_factory(std::move(factory))
    {
    }

    // Whether this override replaces the requested provider (a whole family or one of its members).
    bool matches(const detail::ProviderBase &requested) const
    {
        if (requested.identity() != m_target.get()) {
            return false;
        }
        return !m_key || (requested.key() && m_key->equals(*requested.key()));
    }
    bool isForMember() const { return m_key != nullptr; }
    std::unique_ptr<detail::ElementBase> create(detail::ContainerCore &core,
                                                const detail::ProviderBase &requested) const
    {
        return m_factory(core, requested);
    }

private:
    std::shared_ptr<const detail::Identity> m_target;
    std::shared_ptr<const detail::KeyHolderBase> m_key;
    Factory m_factory;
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
    std::unique_ptr<detail::ContainerCore> m_core;
};

// ---- template definitions ----

namespace detail {

template<typename W, typename OnChange>
std::shared_ptr<ListenerBase> makeListener(ContainerCore &core, const W &target, OnChange onChange,
                                           ListenOptions options,
                                           std::function<void(std::exception_ptr)> onError)
{
    using T = typename W::Value;
    ElementBase &element = core.elementFor(target.target());
    core.ensureFresh(element);
    auto listener = std::make_shared<Listener<T>>();
    listener->onChange = [callback = std::move(onChange)](const std::optional<T> &previous, const T &next) {
        callback(previous, next);
    };
    listener->onError = std::move(onError);
    core.addListener(element, listener);
    if (options.fireImmediately) {
        auto &typed = static_cast<ValueElement<T> &>(element);
        std::weak_ptr<Listener<T>> weak = listener;
        if (typed.hasValue()) {
            core.enqueue([weak, value = typed.value()] {
                auto l = weak.lock();
                if (l && !l->closed) {
                    l->onChange(std::nullopt, value);
                }
            });
        } else if (typed.error()) {
            core.enqueue([weak, error = typed.error(), &core, name = element.provider().debugName()] {
                auto l = weak.lock();
                if (!l || l->closed) {
                    return;
                }
                if (l->onError) {
                    l->onError(error);
                } else {
                    core.reportError(error, QStringLiteral("unhandled error of ") + name);
                }
            });
        }
    }
    return listener;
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
    detail::ElementBase &me = self();
    detail::ContainerCore &core = me.core();
    detail::BatchScope batch(core);
    detail::ElementBase &element = core.elementFor(target.target());
    core.ensureFresh(element);
    core.addDependency(me, element, W::facet);
    return target.get(element);
}

template<detail::Watchable W> decltype(auto) Ref::read(const W &target) const
{
    detail::ContainerCore &core = self().core();
    detail::BatchScope batch(core);
    detail::ElementBase &element = core.elementFor(target.target());
    core.ensureFresh(element);
    core.holdAfterRead(element);
    return target.get(element);
}

template<detail::ValueListenable W, typename OnChange>
void Ref::listen(const W &target, OnChange onChange, ListenOptions options,
                 std::function<void(std::exception_ptr)> onError) const
{
    detail::ElementBase &me = self();
    detail::BatchScope batch(me.core());
    auto listener = detail::makeListener(me.core(), target, std::move(onChange), options, std::move(onError));
    me.core().addOwnSubscription(me, std::move(listener));
}

template<typename P> void Ref::invalidate(const P &target) const
{
    detail::ContainerCore &core = self().core();
    detail::BatchScope batch(core);
    detail::invalidateTarget(core, target);
}

template<detail::Watchable W> decltype(auto) ProviderContainer::read(const W &target)
{
    detail::BatchScope batch(*m_core);
    detail::ElementBase &element = m_core->elementFor(target.target());
    m_core->ensureFresh(element);
    m_core->holdAfterRead(element);
    return target.get(element);
}

template<detail::ValueListenable W, typename OnChange>
ProviderSubscription ProviderContainer::listen(const W &target, OnChange onChange, ListenOptions options,
                                               std::function<void(std::exception_ptr)> onError)
{
    detail::BatchScope batch(*m_core);
    return ProviderSubscription(
        detail::makeListener(*m_core, target, std::move(onChange), options, std::move(onError)));
}

template<typename P> void ProviderContainer::invalidate(const P &target)
{
    detail::BatchScope batch(*m_core);
    detail::invalidateTarget(*m_core, target);
}

} // namespace veltra::providers
