#pragma once

#include <QString>

namespace veltra::platform {

struct PackageDetails
{
    QString appName;
    QString version;
    QString buildNumber; // empty when the build set none
};

// The application's name, version and build number.
class PackageInfo
{
public:
    virtual ~PackageInfo() = default;
    virtual PackageDetails details() const = 0;
};

// The name of the QCoreApplication; its version when the program set one, otherwise the version of the
// build; the build number of the build.
class QtPackageInfo : public PackageInfo
{
public:
    PackageDetails details() const override;
};

class FixedPackageInfo : public PackageInfo
{
public:
    explicit FixedPackageInfo(PackageDetails details)
        : m_details(std::move(details))
    {
    }
    PackageDetails details() const override { return m_details; }

private:
    PackageDetails m_details;
};

} // namespace veltra::platform
