#include "test_env.h"

namespace veltra::test {

QString veltraHome()
{
    return qEnvironmentVariable("VELTRA_HOME");
}

} // namespace veltra::test
