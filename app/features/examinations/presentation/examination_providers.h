#pragma once

#include "core/providers/provider.h"
#include "features/examinations/domain/examination_repository.h"

#include <memory>

namespace veltra::hybrid {
class HybridOfflineBootstrap;
}

namespace veltra::examinations {

extern const providers::Provider<hybrid::HybridOfflineBootstrap *> examinationOfflineBootstrapProvider;
// The local-first repository once the local-first layer runs, else the cloud repository alone. Saves are
// refused "Not authenticated" while nobody is signed in.
extern const providers::Provider<std::shared_ptr<ExaminationRepository>> examinationRepositoryProvider;

} // namespace veltra::examinations
