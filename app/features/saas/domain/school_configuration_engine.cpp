/*
 * Builds the settings that a school starts with, as one JSON object per module. Each module has
 * its own method, and defaultModuleConfigs gathers their results under the module names, together
 * with a general section it fills itself. The academic session is the sole input; the rest is
 * constant. Every call builds new objects, so a caller may change the result freely.
 */
#include "features/saas/domain/school_configuration_engine.h"

#include <nlohmann/json.hpp>

namespace veltra::saas {

Json SchoolConfigurationEngine::academicDefaults(const QString &academicSession)
{
    Json map = Json::object();
    // Copied as given, without a check of its form; an empty session is stored as an empty string.
    map["currentSession"] = academicSession.toStdString();
    map["attendanceMode"] = "manual";
    map["promotionRequiresClearance"] = true;
    map["allowMidYearAdmission"] = true;
    map["defaultBoard"] = "CBSE";
    return map;
}

Json SchoolConfigurationEngine::feeDefaults()
{
    Json map = Json::object();
    // The same currency stands in transportDefaults and in the general section; a change of
    // default has to cover all three.
    map["currency"] = "INR";
    map["gstEnabled"] = true;
    map["gstRate"] = 18;
    map["lateFeeEnabled"] = true;
    map["lateFeeType"] = "flat";
    // Late fees are on, but the amount starts at 0.
    map["lateFeeValue"] = 0;
    map["receiptPrefix"] = "RCPT";
    map["allowPartialPayment"] = true;
    return map;
}

Json SchoolConfigurationEngine::libraryDefaults()
{
    Json map = Json::object();
    map["maxIssueDays"] = 14;
    map["maxBooksPerStudent"] = 3;
    map["finePerDay"] = 5;
    map["allowRenewal"] = true;
    // Goes with allowRenewal above; change the two together so they do not contradict each other.
    map["maxRenewals"] = 1;
    return map;
}

Json SchoolConfigurationEngine::transportDefaults()
{
    Json map = Json::object();
    map["trackingEnabled"] = false;
    map["feeLinked"] = false;
    map["defaultCurrency"] = "INR";
    return map;
}

Json SchoolConfigurationEngine::communicationDefaults()
{
    Json map = Json::object();
    // Json::array fixes the type as a list, whatever rules the library applies to a bare braced
    // list.
    map["channels"] = Json::array({"in_app", "email"});
    map["smsEnabled"] = false;
    map["whatsappEnabled"] = false;
    map["requireApprovalForBroadcast"] = true;
    return map;
}

Json SchoolConfigurationEngine::examinationDefaults()
{
    Json map = Json::object();
    map["gradingScale"] = "percentage";
    map["passPercentage"] = 33;
    map["allowRevaluation"] = false;
    map["publishRequiresApproval"] = true;
    return map;
}

Json SchoolConfigurationEngine::inventoryDefaults()
{
    Json map = Json::object();
    map["lowStockAlert"] = true;
    map["requireVendorOnPurchase"] = false;
    map["postPurchasesToGl"] = true;
    return map;
}

Json SchoolConfigurationEngine::defaultModuleConfigs(const QString &academicSession)
{
    Json general = Json::object();
    // Matches the fallback time zone of SaasTenant; keep them equal.
    general["timezone"] = "Asia/Kolkata";
    general["locale"] = "en_IN";
    general["currency"] = "INR";

    Json configs = Json::object();
    configs["academic"] = academicDefaults(academicSession);
    configs["fee"] = feeDefaults();
    configs["library"] = libraryDefaults();
    configs["transport"] = transportDefaults();
    configs["communication"] = communicationDefaults();
    configs["examination"] = examinationDefaults();
    configs["inventory"] = inventoryDefaults();
    // Moved to save a copy; `general` must not be read after this.
    configs["general"] = std::move(general);
    return configs;
}

} // namespace veltra::saas
