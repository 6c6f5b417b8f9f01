#pragma once

// The name a school goes by, for screens that name the school they show ("Sunrise Vidya School", never its id).

#include "core/providers/future_provider.h"

#include <QString>

namespace veltra::saas {

// The "schoolName" (else "name") of "schools/<id>", read with the signed-in user's access; empty when the
// school has none, cannot be read or the id is empty. Keyed by the school's id.
extern const providers::ProviderFamily<providers::FutureProvider<QString>, QString> schoolNameProvider;

} // namespace veltra::saas
