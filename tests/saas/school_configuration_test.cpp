/*
 * Pins the default settings a new school starts with, as built by SchoolConfigurationEngine for a
 * given academic session. One test takes the whole result and checks the order of its modules, the
 * kind of its numbers and selected values. It then edits a second result to show that callers
 * share no state.
 */
#include "features/saas/domain/school_configuration_engine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace veltra;
using namespace veltra::saas;

namespace {

// Every number of a map (nested lists included) is an integer.
bool configAllIntegers(const Json &value)
{
    // A floating-point value fails even when it is whole: 18 passes, 18.0 does not.
    if (value.is_number()) {
        return value.is_number_integer();
    }
    if (value.is_structured()) {
        for (const Json &child : value) {
            if (!configAllIntegers(child)) {
                return false;
            }
        }
    }
    // Strings, booleans and nulls hold no number and pass, as does an empty map or list.
    return true;
}

} // namespace

TEST(SchoolConfigurationEngineTest, EightModuleMapsInOrderWithIntegerValues)
{
    const Json configs = SchoolConfigurationEngine::defaultModuleConfigs(QStringLiteral("2025-2026"));
    // The expected order is not alphabetical, so this also needs Json to iterate in insertion
    // order; a key-sorting type would put communication before fee.
    std::vector<std::string> modules;
    for (auto it = configs.begin(); it != configs.end(); ++it) {
        modules.push_back(it.key());
    }
    EXPECT_EQ(modules, (std::vector<std::string> {"academic", "fee", "library", "transport", "communication",
                                                   "examination", "inventory", "general"}));
    EXPECT_TRUE(configAllIntegers(configs));
    EXPECT_EQ(configs["academic"]["currentSession"], "2025-2026");
    EXPECT_EQ(configs["academic"]["attendanceMode"], "manual");
    EXPECT_EQ(configs["fee"]["gstRate"], 18);
    EXPECT_EQ(configs["fee"]["receiptPrefix"], "RCPT");
    EXPECT_EQ(configs["library"], Json::parse(R"({"maxIssueDays":14,"maxBooksPerStudent":3,"finePerDay":5,
                                                  "allowRenewal":true,"maxRenewals":1})"));
    EXPECT_EQ(configs["transport"]["defaultCurrency"], "INR");
    EXPECT_EQ(configs["communication"]["channels"], Json::array({"in_app", "email"}));
    EXPECT_EQ(configs["examination"]["passPercentage"], 33);
    EXPECT_EQ(configs["inventory"]["postPurchasesToGl"], true);
    EXPECT_EQ(configs["general"], Json::parse(R"({"timezone":"Asia/Kolkata","locale":"en_IN","currency":"INR"})"));
    // The sizes catch a key added to or dropped from the two maps that are otherwise checked only
    // in part.
    EXPECT_EQ(configs["fee"].size(), 8U);
    EXPECT_EQ(configs["academic"].size(), 5U);

    // Each call builds fresh maps: changing one result leaves the next untouched.
    Json changed = SchoolConfigurationEngine::defaultModuleConfigs(QStringLiteral("2025-2026"));
    changed["fee"]["gstRate"] = 5;
    EXPECT_EQ(SchoolConfigurationEngine::defaultModuleConfigs(QStringLiteral("2025-2026")), configs);
}
