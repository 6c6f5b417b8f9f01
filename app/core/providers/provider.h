#pragma once

// Provider declarations: the shared base of every provider kind, families keyed by value, and Provider<T>,
// a value computed from other providers.
//
//     inline const Provider<int> doubledProvider{"doubledProvider",
//                                                [](Ref &ref) { return ref.watch(counterProvider) * 2; }};
//     inline const auto classListProvider = Provider<QStringList>::family<QString>(
//         "classListProvider", [](Ref &ref, const QString &schoolId) { ... });
//     ref.watch(classListProvider(schoolId));
//
// Values are copied out of the container (watch and read return copies), so T must be copyable: hold
// services as std::shared_ptr. A value that compares equal (operator==) to the previous one is no change;
// values without operator== always count as changed.
//
// A family's argument must be comparable with == (or with <) and either ordered with < or hashable with
// std::hash or qHash. Families and provider declarations must outlive the containers that use them
// (declare them at namespace scope).

#include "core/providers/provider_container.h"

#include <concepts>
#include <map>
#include <unordered_map>

namespace veltra::providers {

template<typename P, typename K> class ProviderFamily;

namespace detail {

struct MemberTag
{
};
struct AutoDisposeTag
{
};

template<typename K>
concept OrderedKey = requires(const K &a, const K &b)
{
    {
        a < b
        } -> std::convertible_to<bool>;
};

template<typename K>
concept StdHashKey = requires(const K &key)
{
    {
        std::hash<K> {}(key)
        } -> std::convertible_to<std::size_t>;
};

template<typename K> struct KeyHash
{
    std::size_t operator()(const K &key) const
    {
        if constexpr (StdHashKey<K>) {
            return std::hash<K> {}(key);
        } else {
            return static_cast<std::size_t>(qHash(key, std::size_t {0}));
        }
    }
};

template<typename K>
using KeyMap = std::conditional_t<OrderedKey<K>, std::map<K, std::unique_ptr<ElementBase>>,
                                  std::unordered_map<K, std::unique_ptr<ElementBase>, KeyHash<K>>>;

template<typename K> bool keysEqual(const K &a, const K &b)
{
    if constexpr (EqualityComparable<K>) {
        return a == b;
    } else {
        return !(a < b) && !(b < a);
    }
}

template<typename K> QString keyText(const K &key)
{
    if constexpr (std::is_convertible_v<const K &, QString>) {
        return key;
    } else if constexpr (std::is_arithmetic_v<K>) {
        return QString::number(key);
    } else if constexpr (requires {
                             {
                                 key.toString()
                                 } -> std::convertible_to<QString>;
                         }) {
        return key.toString();
    } else {
        return QStringLiteral("...");
    }
}

template<typename K> class FamilyStore : public FamilyStoreBase
{
public:
    KeyMap<K> elements;

    void collect(std::vector<ElementBase *> &out) const override
    {
        for (const auto &entry : elements) {
            if (entry.second) {
                out.push_back(entry.second.get());
            }
        }
    }
};

template<typename K> class KeyHolder : public KeyHolderBase
{
public:
    explicit KeyHolder(K value)
        : key(std::move(value))
    {
    }

    K key;

    bool equals(const KeyHolderBase &other) const override
    {
        return keysEqual(key, static_cast<const KeyHolder &>(other).key);
    }
    QString text() const override { return keyText(key); }

    std::unique_ptr<ElementBase> *slot(ContainerCore &core, const Identity *family,
                                       bool create) const override
    {
        auto &store = static_cast<FamilyStore<K> &>(core.familyStore(family, &makeStore));
        if (create) {
            return &store.elements[key];
        }
        auto it = store.elements.find(key);
        return it == store.elements.end() ? nullptr : &it->second;
    }

    void erase(ContainerCore &core, const Identity *family) const override
    {
        if (auto *store = core.findFamilyStore(family)) {
            static_cast<FamilyStore<K> *>(store)->elements.erase(key);
        }
    }

private:
    static std::unique_ptr<FamilyStoreBase> makeStore() { return std::make_unique<FamilyStore<K>>(); }
};

// The shared part of the provider kinds: a body that builds the element's content, the factories for
// auto-dispose providers and families, and overrides. It holds no state of its own: the body and the
// element factory live, erased, in ProviderBase.
template<typename Derived, typename ElementT, typename BodyResult> class BasicProvider : public ProviderBase
{
public:
    using Body = std::function<BodyResult(Ref &)>;
    template<typename K> using FamilyBody = std::function<BodyResult(Ref &, const K &)>;
    using ElementType = ElementT;

    // A provider that is kept for the container's whole life.
    BasicProvider(QString name, Body body)
        : ProviderBase(std::move(name), false, std::make_shared<const Body>(std::move(body)), &makeElement)
    {
    }
    BasicProvider(AutoDisposeTag, QString name, Body body)
        : ProviderBase(std::move(name), true, std::make_shared<const Body>(std::move(body)), &makeElement)
    {
    }
    BasicProvider(MemberTag, std::shared_ptr<const Identity> family, std::shared_ptr<const KeyHolderBase> key,
                  Body body)
        : ProviderBase(std::move(family), std::move(key), std::make_shared<const Body>(std::move(body)),
                       &makeElement)
    {
    }

    // A provider disposed as soon as nothing listens to it or watches it; made again on next use.
    static Derived autoDispose(QString name, Body body)
    {
        return Derived(AutoDisposeTag {}, std::move(name), std::move(body));
    }

    template<typename K> static ProviderFamily<Derived, K> family(QString name, FamilyBody<K> body)
    {
        return ProviderFamily<Derived, K>(std::move(name), false, std::move(body));
    }
    template<typename K> static ProviderFamily<Derived, K> autoDisposeFamily(QString name, FamilyBody<K> body)
    {
        return ProviderFamily<Derived, K>(std::move(name), true, std::move(body));
    }

    // Replaces this provider's body inside one container.
    Override overrideWith(Body body) const
    {
        return Override(sharedIdentity(), sharedKey(), &makeElement, std::make_shared<const Body>(std::move(body)));
    }

    // The element around a body (a `const Body`).
    static std::unique_ptr<ElementBase> makeElement(ContainerCore &core, std::shared_ptr<const void> body)
    {
        return std::make_unique<ElementT>(core, std::move(body));
    }

    const ProviderBase &target() const { return *this; }
};

// A notifier element without its notifier: raises the error of the last build, else a logic_error.
[[noreturn]] void throwNoNotifier(const ValueElementBase &element);
// A notifier provider's body returned no notifier.
[[noreturn]] void throwNoNotifierMade(const ElementBase &element);

// A provider's facet that gives the element's own object (a controller, a notifier): watching it
// rebuilds the dependant only when the provider is rebuilt.
template<typename P> struct InstanceFacet
{
    const P &provider;
    static constexpr Facet facet = Facet::Instance;
    const ProviderBase &target() const { return provider; }
    auto &get(ElementBase &element) const
    {
        return static_cast<typename P::ElementType &>(element).instance();
    }
};

template<typename T> class ProviderElement : public ValueElement<T>
{
public:
    using Body = std::function<T(Ref &)>;
    using ValueElement<T>::ValueElement;

protected:
    void runBuild(Ref &ref) override
    {
        this->storeResultOf([&] { return this->template body<Body>()(ref); });
    }
};

} // namespace detail

// A family of providers of one kind, one member per argument value: `family(key)` is the member.
template<typename P, typename K> class ProviderFamily
{
public:
    using Body = typename P::template FamilyBody<K>;

    ProviderFamily(QString name, bool autoDispose, Body body)
        : m_identity(
            std::make_shared<const detail::Identity>(detail::Identity {std::move(name), autoDispose}))
        , m_body(std::make_shared<const Body>(std::move(body)))
    {
    }

    P operator()(K key) const
    {
        auto holder = std::make_shared<const detail::KeyHolder<K>>(key);
        return P(detail::MemberTag {}, m_identity, std::move(holder), bind(m_body, std::move(key)));
    }

    const QString &name() const { return m_identity->name; }
    const detail::Identity *identity() const { return m_identity.get(); }

    // Replaces the body of every member inside one container.
    Override overrideWith(Body body) const
    {
        auto shared = std::make_shared<const Body>(std::move(body));
        return Override(m_identity, nullptr,
                        [shared](detail::ContainerCore &core, const detail::ProviderBase &requested) {
                            const K &key = static_cast<const detail::KeyHolder<K> &>(*requested.key()).key;
                            return P::makeElement(core,
                                                  std::make_shared<const typename P::Body>(bind(shared, key)));
                        });
    }

private:
    static typename P::Body bind(std::shared_ptr<const Body> body, K key)
    {
        return [body = std::move(body), key = std::move(key)](Ref &ref) { return (*body)(ref, key); };
    }

    std::shared_ptr<const detail::Identity> m_identity;
    std::shared_ptr<const Body> m_body;
};

// A value computed by its body from other providers; rebuilt when a watched provider changes.
template<typename T> class Provider : public detail::BasicProvider<Provider<T>, detail::ProviderElement<T>, T>
{
    using Base = detail::BasicProvider<Provider<T>, detail::ProviderElement<T>, T>;

public:
    using Value = T;
    static constexpr detail::Facet facet = detail::Facet::Value;
    using Base::Base;

    T get(detail::ElementBase &element) const
    {
        return static_cast<detail::ValueElement<T> &>(element).value();
    }

    Override overrideWithValue(T value) const
    {
        return this->overrideWith([value](Ref &) { return value; });
    }
};

} // namespace veltra::providers
