// The identity tests over the embedded back end's accounts: each test's application folder has its own file.
#include "identity_accounts.h"

#include "veltra/platform/account_store.h"

namespace veltra::test {

std::shared_ptr<platform::AccountStore> identityAccounts()
{
    return nullptr;
}

QString resetIdentityAccounts()
{
    return {};
}

} // namespace veltra::test
