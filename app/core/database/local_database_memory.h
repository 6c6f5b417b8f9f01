#pragma once

#include "core/database/local_database_base.h"

namespace veltra::database {

// A store kept only in memory, for the desktop workspace when the shared store is not ready.
class LocalDatabaseMemory : public LocalDatabaseBase
{
protected:
    QCoro::Task<> initializeBackend() override { co_return; }
    QCoro::Task<> persist(LocalEntityType) override { co_return; }
};

} // namespace veltra::database
