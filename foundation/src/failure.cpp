/*
 * Gives a failure its printable form by mapping its kind to a fixed type name and putting that
 * before the message.
 */
#include "veltra/foundation/failure.h"

namespace veltra {

QString Failure::typeName() const
{
    switch (m_kind) {
    case Kind::Server:
        return QStringLiteral("ServerFailure");
    case Kind::Unknown:
        return QStringLiteral("UnknownFailure");
    case Kind::NotFound:
        return QStringLiteral("NotFoundFailure");
    case Kind::Generic:
        return QStringLiteral("GenericFailure");
    case Kind::InvalidCredentials:
        return QStringLiteral("InvalidCredentialsFailure");
    case Kind::UserDisabled:
        return QStringLiteral("UserDisabledFailure");
    }
    // Reached only when m_kind matches none of the cases above; without a default label, compilers
    // can warn about an unhandled kind.
    return QStringLiteral("Failure");
}

QString Failure::toString() const
{
    return typeName() + QStringLiteral(": ") + m_message;
}

} // namespace veltra
