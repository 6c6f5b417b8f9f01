#pragma once

#include "veltra/foundation/timestamp.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

namespace veltra::enterprise {

enum class IntegrityKind { corruptCache, scanFailed };

QString integrityKindName(IntegrityKind kind);

struct IntegrityIssue
{
    IntegrityKind kind;
    QString source;
    QString message;
    Timestamp foundAt;
};

// Looks for stored JSON texts in the preferences that no longer decode. Reports; repairs nothing.
class DataIntegrityService
{
public:
    using KeyFilter = std::function<bool(const QString &key)>;

    static DataIntegrityService &instance();
    QCoro::Task<std::vector<IntegrityIssue>> scanPreferences(KeyFilter filter = {});

private:
    DataIntegrityService() = default;
};

} // namespace veltra::enterprise
