#pragma once

namespace veltra {

// The network state that the synchronisation layer publishes.
enum class HybridNetworkState { online, offline, syncing };

} // namespace veltra
