/*
 * Turns a captured exception into text and writes tagged warnings to Qt's log.
 */
#include "veltra/foundation/async_utils.h"

#include <QDebug>

#include <stdexcept>

namespace veltra::detail {

void logBackgroundFailure(const QString &tag, const QString &what)
{
    qWarning().noquote() << QStringLiteral("[%1] %2").arg(tag, what);
}

QString describeException(const std::exception_ptr &error)
{
    // An exception_ptr gives no access to its object, so it is rethrown here and caught by type.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace veltra::detail
