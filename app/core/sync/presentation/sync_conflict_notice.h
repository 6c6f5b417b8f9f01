#pragma once

#include <QMetaObject>
#include <QString>

#include <functional>

class QWidget;

namespace veltra::sync {

class SyncManager;

// Tells the office, as a run logs them, of the fields its uploads found changed on another desk too: a toast in
// `window` naming each record, field and both values, and `notify` (the desktop notification centre) with the
// same title and each record and field, never their values. The connection ends with `window`.
QMetaObject::Connection showFieldConflicts(SyncManager &manager, QWidget *window,
                                           std::function<void(const QString &title, const QString &body)> notify = {});

} // namespace veltra::sync
