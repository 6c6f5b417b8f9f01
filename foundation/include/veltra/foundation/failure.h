#pragma once

#include <QString>

#include <expected>

namespace veltra {

// An expected failure of a repository or service call. Failures are plain values: the subclasses only
// choose the kind, so a failure can be copied into a Result without losing what it is.
class Failure
{
public:
    enum class Kind { Server, Unknown, NotFound, Generic, InvalidCredentials, UserDisabled };

    Failure(Kind kind, QString message)
        : m_kind(kind)
        , m_message(std::move(message))
    {
    }

    Kind kind() const { return m_kind; }
    const QString &message() const { return m_message; }

    // The class name of the failure, such as "ServerFailure".
    QString typeName() const;
    // "<type name>: <message>".
    QString toString() const;

    template<typename T>
    bool is() const
    {
        return m_kind == T::kKind;
    }

    bool operator==(const Failure &other) const = default;

private:
    Kind m_kind;
    QString m_message;
};

class ServerFailure : public Failure
{
public:
    static constexpr Kind kKind = Kind::Server;
    explicit ServerFailure(QString message)
        : Failure(kKind, std::move(message))
    {
    }
};

class UnknownFailure : public Failure
{
public:
    static constexpr Kind kKind = Kind::Unknown;
    explicit UnknownFailure(QString message)
        : Failure(kKind, std::move(message))
    {
    }
};

class NotFoundFailure : public Failure
{
public:
    static constexpr Kind kKind = Kind::NotFound;
    explicit NotFoundFailure(QString message)
        : Failure(kKind, std::move(message))
    {
    }
};

class GenericFailure : public Failure
{
public:
    static constexpr Kind kKind = Kind::Generic;
    explicit GenericFailure(QString message)
        : Failure(kKind, std::move(message))
    {
    }
};

class InvalidCredentialsFailure : public Failure
{
public:
    static constexpr Kind kKind = Kind::InvalidCredentials;
    InvalidCredentialsFailure()
        : Failure(kKind, QStringLiteral("Invalid email or password. Please try again."))
    {
    }
};

class UserDisabledFailure : public Failure
{
public:
    static constexpr Kind kKind = Kind::UserDisabled;
    UserDisabledFailure()
        : Failure(kKind, QStringLiteral("This account has been disabled. Contact your administrator."))
    {
    }
};

template<typename T>
using Result = std::expected<T, Failure>;

// Shorthand for returning a failure from a function that answers a Result.
inline std::unexpected<Failure> fail(Failure failure)
{
    return std::unexpected<Failure>(std::move(failure));
}

} // namespace veltra
