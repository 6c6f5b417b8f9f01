#pragma once

// Everything a module needs to declare and use providers.

#include "core/providers/async_notifier_provider.h"
#include "core/providers/async_value.h"
#include "core/providers/future_provider.h"
#include "core/providers/provider.h"
#include "core/providers/provider_container.h"
#include "core/providers/state_notifier_provider.h"
#include "core/providers/state_provider.h"
#include "core/providers/stream.h"
#include "core/providers/stream_provider.h"
