#pragma once

#include "core/providers/state_notifier_provider.h"

#include <QSet>
#include <QString>

namespace veltra::presentation {

// The ids ticked in a record list (teachers, parents, staff).
class SelectedIdsNotifier : public providers::StateNotifier<QSet<QString>>
{
public:
    SelectedIdsNotifier()
        : StateNotifier(QSet<QString> {})
    {
    }
    // Adds the id, or removes it when present.
    void toggle(const QString &id);
    void clear() { setState({}); }
};
using SelectionProvider = providers::StateNotifierProvider<SelectedIdsNotifier, QSet<QString>>;

// The query of a record list (`Q` starts as its default); the screens replace it whole.
template<typename Q> class RecordQueryNotifier : public providers::StateNotifier<Q>
{
public:
    RecordQueryNotifier()
        : providers::StateNotifier<Q>(Q {})
    {
    }
    void setQuery(Q params) { this->setState(std::move(params)); }
};

} // namespace veltra::presentation
