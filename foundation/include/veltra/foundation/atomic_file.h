#pragma once

#include "veltra/foundation/failure.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <span>
#include <string_view>

namespace veltra {

// Replaces the file at `path` with `bytes` so that a reader sees either the old content or the new one,
// never a mix: the bytes go to a sibling temporary file (path + ".tmp." + microseconds since the epoch),
// are flushed to the disk, and the temporary file is renamed over the target. Missing parent folders are
// created. On any failure the temporary file is deleted and the old content stays as it was.
Result<void> writeFileAtomically(const QString &path, const QByteArray &bytes);
// The same with the file's bytes given as pieces, written in order (gathered by the system, not copied
// into one buffer first).
Result<void> writeFileAtomically(const QString &path, std::span<const std::string_view> pieces);

namespace detail {

// The steps of an atomic write, for tests that make one of them fail.
enum class AtomicWriteStep { CreateTemporary, Write, Sync, Rename };

// Installs a hook that is asked before each step; answering true makes that step fail as if the system
// had refused it. An empty hook removes it. For tests only.
void setAtomicWriteFaultHook(std::function<bool(AtomicWriteStep)> hook);

} // namespace detail

} // namespace veltra
