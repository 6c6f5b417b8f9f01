#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

namespace veltra::platform {
class DocumentStore;
} // namespace veltra::platform

namespace veltra::parents {

// The id of the parent record an account is: the one its profile names ("parentRecordId", which only the school's
// administrators and the link write), else the one under its uid (records made from the account). The uid when
// the profile cannot be read.
QCoro::Task<QString> parentRecordOfAccount(std::shared_ptr<platform::DocumentStore> documents, QString uid);

} // namespace veltra::parents
