#pragma once

#include <qcoro/qcorotask.h>

#include <memory>

namespace veltra::startup {

// The desktop workspace's bootstrap as the root widget starts it after the first frame.
class DesktopWorkspaceBootstrap
{
public:
    virtual ~DesktopWorkspaceBootstrap() = default;
    virtual QCoro::Task<> ensureInitialized() = 0;
};

// The bootstrap that the root widget starts; none until the desktop workspace provides one.
void setDesktopWorkspaceBootstrap(std::shared_ptr<DesktopWorkspaceBootstrap> bootstrap);
std::shared_ptr<DesktopWorkspaceBootstrap> desktopWorkspaceBootstrap();

} // namespace veltra::startup
