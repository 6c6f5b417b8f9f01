/*
 * Checks how AddressMasterDataService loads its lists, searches them and resolves PINs. Fixture
 * tests first write JSON files into a directory of their own, then call open(), which builds the
 * service on that directory and waits until loading ends, so what is written beforehand is what
 * the searches see. PIN answers from the network come from a local double that the fixture starts
 * before the test body and that tests program per PIN. The last two tests use neither: they load
 * the data compiled into the binary through the Qt resource root.
 */
#include "core/master_data/address_master_data.h"
#include "pincode_double/pincode_double.h"
#include "support/test_env.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <QDir>
#include <QFile>
#include <QUuid>

using namespace veltra;
using namespace veltra::master_data;
using namespace std::chrono_literals;

namespace {

class MasterDataTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The UUID gives every test its own directory, so one test's files cannot show up in
        // another's lists. The trailing slash matters because later code appends "assets/..."
        // straight to this string.
        root = QDir(test::veltraHome()).filePath(QStringLiteral("master-%1/").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
        // Opening a QFile for writing does not create parent directories, so without this write()
        // would fail.
        QDir().mkpath(root + QStringLiteral("assets/master_data"));
        // A failed start is fatal in SetUp, and gtest then skips the test body instead of running
        // it without a PIN service.
        ASSERT_TRUE(pins.start());
    }
    void TearDown() override { pins.stop(); }

    // Puts one data set where the service looks for it. The file is flushed and closed when the
    // local QFile goes out of scope, so the content is on disk once the call returns. A failed
    // ASSERT leaves only this helper, but still marks the test as failed.
    void write(const char *name, const Json &content)
    {
        QFile file(root + QStringLiteral("assets/master_data/") + QString::fromLatin1(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(content.dump()));
    }
    // Returns a service that has finished loading, because waitFor runs the event loop until
    // ensureLoaded() completes. The limit bounds the online look-up; a test that checks slowness
    // passes a short one.
    std::shared_ptr<AddressMasterDataService> open(std::chrono::milliseconds limit = 2000ms)
    {
        auto service = std::make_shared<AddressMasterDataService>(root, pins.baseUrl(), limit);
        QCoro::waitFor(service->ensureLoaded());
        return service;
    }
    // Reduces records to "postOffice/city" strings in their given order, so one list comparison
    // checks content, order and dropped duplicates together.
    static QStringList offices(const std::vector<PincodeRecord> &records)
    {
        QStringList out;
        for (const auto &r : records) {
            out << r.postOffice + QLatin1Char('/') + r.city;
        }
        return out;
    }

    QString root;
    tools::PincodeDouble pins;
};

} // namespace

TEST_F(MasterDataTest, SearchesListPrefixMatchesFirstAndAtMostTwenty)
{
    // The 25 filler states exceed the limit of twenty, and none of them contains "pra", so they
    // stay out of the prefix check below.
    Json states = Json::array();
    for (int i = 0; i < 25; ++i) {
        states.push_back({{"name", "State " + std::to_string(i)}, {"code", "S" + std::to_string(i)}});
    }
    // Uttar Pradesh is stored before Pradesh Test on purpose: the search must return them the
    // other way round, which file order alone would not do.
    states.push_back({{"name", "Uttar Pradesh"}, {"code", "UP"}});
    states.push_back({{"name", "Pradesh Test"}, {"code", "PT"}});
    states.push_back({{"name", "Karnataka"}, {"code", "KA"}});
    write("india_states_v1.json", states);
    // The rows cover the ways a district can name its state: by code, by full name in another
    // case, and by a code missing from the state list. The last row has no usable name and must
    // not be offered.
    write("india_districts_v1.json", Json::array({{{"name", "Bengaluru Urban"}, {"stateCode", "KA"}},
                                                   {{"name", "Mysuru"}, {"stateCode", "KA"}},
                                                   {{"name", "Lucknow"}, {"state", "uttar pradesh"}},
                                                   {{"name", "Xdist"}, {"stateCode", "XY"}},
                                                   {{"name", ""}, {"stateCode", "KA"}}}));
    // The third entry has a code but no name; it must not keep the two named countries from being
    // found.
    write("countries_iso_v1.json", Json::array({{{"name", "India"}}, {{"name", "Indonesia"}}, {{"code", "ZZ"}}}));
    const auto service = open();

    // A blank query filters nothing, so the 28 states are cut to 20. File order is kept: sorted by
    // name, Karnataka would come first.
    const QStringList firstTwenty = service->searchStates(QStringLiteral("  "));
    ASSERT_EQ(firstTwenty.size(), 20);
    EXPECT_EQ(firstTwenty.first(), QStringLiteral("State 0"));
    // The query is trimmed and compared without regard to case. Pradesh Test starts with it, Uttar
    // Pradesh merely contains it and so comes second.
    EXPECT_EQ(service->searchStates(QStringLiteral(" PRA")), (QStringList {QStringLiteral("Pradesh Test"), QStringLiteral("Uttar Pradesh")}));
    EXPECT_EQ(service->searchCountries(QStringLiteral("ind")), (QStringList {QStringLiteral("India"), QStringLiteral("Indonesia")}));
    // The state name is translated to KA through the state list, which is how it finds rows that
    // hold only a code.
    EXPECT_EQ(service->searchDistricts(QString(), QStringLiteral("Karnataka")),
              (QStringList {QStringLiteral("Bengaluru Urban"), QStringLiteral("Mysuru")}));
    // The code works in place of the name. Neither district starts with "ur", so both rank alike
    // and keep their file order.
    EXPECT_EQ(service->searchDistricts(QStringLiteral("ur"), QStringLiteral("KA")),
              (QStringList {QStringLiteral("Bengaluru Urban"), QStringLiteral("Mysuru")}));
    EXPECT_EQ(service->searchDistricts(QString(), QStringLiteral("Uttar Pradesh")), QStringList {QStringLiteral("Lucknow")});
    EXPECT_EQ(service->searchDistricts(QString(), QStringLiteral("xy")), QStringList {QStringLiteral("Xdist")})
        << "an unknown two-letter code is taken as a code, upper-cased";
    // Without a state all districts are offered: five rows less the one with the empty name.
    EXPECT_EQ(service->searchDistricts(QString(), QString()).size(), 4);
}

TEST_F(MasterDataTest, AMissingOrBrokenDataSetLeavesEmptyListsAndTheLegacyFileIsTried)
{
    // The version file can redirect a data set to another path; here the path leads nowhere, which
    // forces the fallback. The version is a number, yet it is reported as the text "7" below.
    write("master_data_version.json", Json {{"version", 7}, {"datasets", {{"states", "assets/master_data/missing.json"}}}});
    write("india_states.json", Json::array({{{"name", "Legacy State"}, {"code", "LS"}}}));
    // Well-formed JSON of the wrong shape, as opposed to the unparsable districts file below.
    write("countries_iso_v1.json", Json {{"not", "an array"}});
    QFile broken(root + QStringLiteral("assets/master_data/india_districts_v1.json"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // Written by hand because write() serialises a Json value and so cannot produce truncated
    // text.
    broken.write("[{\"name\":");
    // The QFile stays in scope until the test ends, so it must be closed here for the bytes to
    // reach the disk before the service reads them.
    broken.close();
    const auto service = open();
    // Loaded means that the attempt is over, not that each list was found; a bad file empties its
    // own list and leaves the others usable.
    EXPECT_TRUE(service->cache().isLoaded);
    EXPECT_EQ(service->loadedVersion(), QStringLiteral("7"));
    EXPECT_EQ(service->stateNames(), QStringList {QStringLiteral("Legacy State")});
    EXPECT_TRUE(service->searchCountries(QString()).isEmpty());
    EXPECT_TRUE(service->searchDistricts(QString(), QString()).isEmpty());

    // Nothing there at all: loaded, and every search is empty.
    auto nothing = std::make_shared<AddressMasterDataService>(root + QStringLiteral("nowhere/"), QString());
    QCoro::waitFor(nothing->ensureLoaded());
    EXPECT_TRUE(nothing->cache().isLoaded);
    EXPECT_TRUE(nothing->searchStates(QString()).isEmpty());
    EXPECT_TRUE(QCoro::waitFor(nothing->resolvePincode(QStringLiteral("560001"))).empty());
}

TEST_F(MasterDataTest, ResolvingAPinMergesShippedAndOnlineRecords)
{
    // The PIN appears once as a string and once as a number, and both rows must be found under
    // 560001. The row with an empty PIN belongs to no look-up.
    write("india_pincode_master_v1.json",
          Json::array({{{"pin", "560001"}, {"state", "Karnataka"}, {"district", "Bengaluru"}, {"city", "Bengaluru"}, {"postOffice", "Bangalore GPO"}},
                       {{"pin", 560001}, {"state", "Karnataka"}, {"district", "Bengaluru"}, {"city", "Shivajinagar"}, {"postOffice", "Vidhana Soudha"}},
                       {{"pin", ""}, {"postOffice", "no pin"}}}));
    // The first office differs from the shipped Vidhana Soudha row only in case and a trailing
    // space, so it counts as a duplicate. Museum Road has "NA" as its fourth value and gets
    // Bengaluru, its district, as city. The head office is sent last to show that it is moved
    // forward.
    pins.setPostOffices("560001", {{"vidhana soudha ", "Bengaluru", "Karnataka", "shivajinagar"},
                                   {"Museum Road", "Bengaluru", "Karnataka", "NA"},
                                   {"Bangalore City H.O", "Bengaluru", "Karnataka", "Bengaluru North"}});
    pins.setPostOffices("110001", {{"Connaught Place", "New Delhi", "Delhi", "na"}});
    const auto service = open();

    // lookupPincode() answers from the shipped rows, hence two records here although the double
    // offers three more. It trims its input and wants exactly six digits, so the five- and
    // seven-digit values find nothing.
    EXPECT_EQ(service->lookupPincode(QStringLiteral(" 560001 ")).size(), 2u);
    EXPECT_TRUE(service->lookupPincode(QStringLiteral("56000")).empty());
    EXPECT_TRUE(service->lookupPincode(QStringLiteral("5600011")).empty());

    const auto merged = QCoro::waitFor(service->resolvePincode(QStringLiteral("560001")));
    EXPECT_EQ(offices(merged), (QStringList {QStringLiteral("Bangalore GPO/Bengaluru"), QStringLiteral("Vidhana Soudha/Shivajinagar"),
                                             QStringLiteral("Bangalore City H.O/Bengaluru North"), QStringLiteral("Museum Road/Bengaluru")}))
        << "shipped records first, the online duplicate dropped, head offices first among the online ones";

    // No shipped row has this PIN, so the single record can only come from the online answer.
    const auto online = QCoro::waitFor(service->resolvePincode(QStringLiteral("110001")));
    ASSERT_EQ(online.size(), 1u);
    EXPECT_EQ(online[0].city, QStringLiteral("New Delhi")) << "a block of \"na\" takes the district";
    EXPECT_EQ(online[0].pin, QStringLiteral("110001"));

    // Counts requests from here on, so the earlier look-ups do not matter and the next two calls
    // must add none.
    const auto before = pins.requestedPaths().size();
    EXPECT_TRUE(QCoro::waitFor(service->resolvePincode(QStringLiteral("abcdef"))).empty());
    EXPECT_EQ(pins.requestedPaths().size(), before) << "six letters are not looked up";
    QCoro::waitFor(service->resolvePincode(QStringLiteral("110001")));
    EXPECT_EQ(pins.requestedPaths().size(), before) << "a found PIN is remembered";
}

TEST_F(MasterDataTest, AFailingOrSlowServiceStillGivesTheShippedRecords)
{
    write("india_pincode_master_v1.json",
          Json::array({{{"pin", "400001"}, {"state", "Maharashtra"}, {"district", "Mumbai"}, {"city", "Fort"}, {"postOffice", "Mumbai GPO"}}}));
    // An HTTP error must cost only the online part of the result, not the shipped record.
    pins.setAnswer("400001", "server error", 500);
    const auto service = open(300ms);
    EXPECT_EQ(offices(QCoro::waitFor(service->resolvePincode(QStringLiteral("400001")))), QStringList {QStringLiteral("Mumbai GPO/Fort")});

    pins.setPostOffices("400001", {{"Kalbadevi", "Mumbai", "Maharashtra", "Mumbai"}});
    // The delay of 2000 ms is far beyond the 300 ms limit given to open(), so the valid answer set
    // above arrives too late to be merged.
    pins.setDelay("400001", 2000ms);
    // The look-up gives up at its time limit: the slow service's answer would have named Kalbadevi.
    EXPECT_EQ(offices(QCoro::waitFor(service->resolvePincode(QStringLiteral("400001")))), QStringList {QStringLiteral("Mumbai GPO/Fort")});

    // With the double stopped the connection itself fails. This PIN has no shipped row either, so
    // the result is empty rather than an error.
    pins.stop();
    EXPECT_TRUE(QCoro::waitFor(service->resolvePincode(QStringLiteral("999999"))).empty());
}

TEST(MasterDataAssets, TheShippedListsComeFromIsoCodes)
{
    auto service = std::make_shared<AddressMasterDataService>(QStringLiteral(":/"), QString());
    QCoro::waitFor(service->ensureLoaded());
    // Tied to the shipped version file: raising the version there means changing this line too.
    EXPECT_EQ(service->loadedVersion(), QStringLiteral("1.1.0"));
    EXPECT_TRUE(service->searchCountries(QStringLiteral("india")).contains(QStringLiteral("India")));
    // A lower bound, so further entries do not break the test.
    EXPECT_GE(service->stateNames().size(), 36);
    EXPECT_TRUE(service->searchStates(QStringLiteral("kera")).contains(QStringLiteral("Kerala")));
    // State names as an office writes them, without the transliteration's marks.
    EXPECT_TRUE(service->stateNames().contains(QStringLiteral("Maharashtra")));
    // toLatin1() replaces characters outside Latin-1, so a name with such a character no longer
    // equals itself after the round trip. For example, "Mahārāshtra" would fail because "ā" is not
    // in Latin-1.
    for (const QString &name : service->stateNames()) {
        EXPECT_EQ(name, QString::fromLatin1(name.toLatin1())) << name.toStdString();
    }
}

// The shipped PIN directory: a PIN of each part of the country names its district and a state of the state list;
// the District field offers the districts of the chosen state only.
TEST(MasterDataAssets, ShippedPinsResolveToTheirDistrictAndState)
{
    auto service = std::make_shared<AddressMasterDataService>(QStringLiteral(":/"), QString());
    QCoro::waitFor(service->ensureLoaded());
    const QStringList states = service->stateNames();
    // Expected values are spelled exactly as in the shipped data, so Bangalore here is not
    // interchangeable with Bengaluru.
    const struct
    {
        const char *pin;
        const char *district;
        const char *state;
    } cases[] = {
        {"110001", "New Delhi", "Delhi"},
        {"560001", "Bangalore", "Karnataka"},
        {"500001", "Hyderabad", "Telangana"},
        {"400001", "Mumbai", "Maharashtra"},
        {"600001", "Chennai", "Tamil Nadu"},
        {"700001", "Kolkata", "West Bengal"},
        {"492001", "Raipur", "Chhattisgarh"},
        {"781001", "Kamrup", "Assam"},
        {"682001", "Ernakulam", "Kerala"},
        {"744301", "Nicobar", "Andaman and Nicobar Islands"},
        {"194104", "Leh", "Ladakh"},
        {"194103", "Kargil", "Ladakh"},
    };
    for (const auto &c : cases) {
        const auto records = QCoro::waitFor(service->resolvePincode(QString::fromLatin1(c.pin)));
        // Must be fatal, since front() on an empty vector is undefined. A PIN may give several
        // records; the checks below look at the first.
        ASSERT_FALSE(records.empty()) << c.pin;
        EXPECT_EQ(records.front().district, QString::fromLatin1(c.district)) << c.pin;
        EXPECT_EQ(records.front().state, QString::fromLatin1(c.state)) << c.pin;
        // Ties the two data sets together: a state spelled differently in the PIN directory could
        // not be found in the state list.
        EXPECT_TRUE(states.contains(records.front().state)) << c.pin;
        EXPECT_FALSE(records.front().city.isEmpty()) << c.pin;
    }
    // Ladakh has its own districts; Jammu and Kashmir no longer lists them.
    EXPECT_EQ(service->districtsForState(QStringLiteral("Ladakh")), (QStringList {QStringLiteral("Kargil"), QStringLiteral("Leh")}));
    EXPECT_FALSE(service->districtsForState(QStringLiteral("Jammu and Kashmir")).contains(QStringLiteral("Leh")));
    const QStringList telangana = service->districtsForState(QStringLiteral("Telangana"));
    EXPECT_TRUE(telangana.contains(QStringLiteral("Hyderabad")));
    EXPECT_FALSE(telangana.contains(QStringLiteral("Pune")));
    // value(0) gives an empty string when the list is empty, so a missing match shows up as a
    // plain mismatch instead of an out-of-range access.
    EXPECT_EQ(service->searchDistricts(QStringLiteral("pun"), QStringLiteral("Maharashtra")).value(0), QStringLiteral("Pune"));
    EXPECT_TRUE(service->searchDistricts(QStringLiteral("pun"), QStringLiteral("Kerala")).isEmpty());
}
