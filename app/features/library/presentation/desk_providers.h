#pragma once

// The collaborators of a library or visitor desk's repository over the school's record mirror.

#include "core/providers/provider.h"

#include <QString>

namespace veltra::hybrid {
class HybridOfflineBootstrap;
}

namespace veltra::library {

struct RecordMirrorCollaborators;

// The cloud documents, and the local tables once the local-first layer of `bootstrap` runs; `syncTag` names the
// desk's synchronisation run in the background after a write.
RecordMirrorCollaborators deskCollaborators(providers::Ref &ref, hybrid::HybridOfflineBootstrap *bootstrap,
                                            const QString &syncTag);

} // namespace veltra::library
