#pragma once

#include <QString>

namespace veltra::test {

// The application folder of this test process (a fresh temporary folder, also set as VELTRA_HOME).
QString veltraHome();

} // namespace veltra::test
