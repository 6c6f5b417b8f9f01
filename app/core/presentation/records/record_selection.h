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

} // namespace veltra::presentation
