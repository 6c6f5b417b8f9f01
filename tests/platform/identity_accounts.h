#pragma once

#include <QString>

#include <memory>

namespace veltra::platform {
class AccountStore;
}

namespace veltra::test {

// The accounts the identity tests run over: none in the platform tests (each service opens the embedded
// back end's SQLite file in the test's own application folder); the accounts in PostgreSQL when the same
// tests run again in the server's tests.
std::shared_ptr<platform::AccountStore> identityAccounts();
// Before each identity test: empties those accounts. Answers why the tests cannot run here (empty when
// they can).
QString resetIdentityAccounts();

} // namespace veltra::test
