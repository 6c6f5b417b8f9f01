#pragma once

#include "veltra/foundation/json.h"

#include <QString>

namespace veltra::saas {

// The module defaults of a new school, stored under "moduleConfigs" of its settings document. Each module
// reads its settings through its own repository and keeps its own defaults for anything missing; this is
// only where a new school's starting values are decided. Every call builds fresh maps.
struct SchoolConfigurationEngine
{
    // Eight maps in this order: academic, fee, library, transport, communication, examination, inventory,
    // general. Every number is an integer.
    static Json defaultModuleConfigs(const QString &academicSession);

    static Json academicDefaults(const QString &academicSession);
    static Json feeDefaults();
    static Json libraryDefaults();
    static Json transportDefaults();
    static Json communicationDefaults();
    static Json examinationDefaults();
    static Json inventoryDefaults();
};

} // namespace veltra::saas
