#pragma once

#include "veltra/platform/platform_error.h"

#include <qcoro/qcorotask.h>

#include <QStringList>

#include <memory>

namespace veltra {
class Timestamp;
}

namespace veltra::platform {

class DocumentStore;

// What a pass over the deletion marks did.
struct DeletionMarkPurge
{
    // Marks older than the keep window, removed.
    qint64 removed = 0;
    // Younger marks that still held fields a mark no longer keeps (written by an earlier version), trimmed.
    qint64 trimmed = 0;
};

// Goes through the marks collections named ("...__deletions"): removes the marks made before `before`, and
// takes from the others every field a mark does not keep (documentsemantics::isDeletionMarkField), leaving
// their times as they are, so that desks that read them already do not read them again. Works through the
// store's own commits (unchecked: the back end's own housekeeping), in commits of the back end's limit.
QCoro::Task<PlatformResult<DeletionMarkPurge>> purgeDeletionMarks(std::shared_ptr<DocumentStore> store,
                                                                  QStringList marksCollections, Timestamp before);

// The start of the keep window now: marks made before it may go (documentpath::kDeletionMarksKeptDays).
Timestamp deletionMarksKeptSince();

} // namespace veltra::platform
