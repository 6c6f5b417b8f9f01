// Builds the address master data files that the application ships (assets/master_data/*.json).
//
//   veltra_master_data_tool iso ISO_JSON_DIR OUT_DIR
//       countries_iso_v1.json and india_states_v1.json from Debian's iso-codes (ISO 3166-1 and the "IN-"
//       subdivisions of ISO 3166-2); every entry {"name", "code"}, countries by their common name where
//       one is given.
//   veltra_master_data_tool pincodes PIN_DIRECTORY_CSV OUT_DIR
//       india_pincode_master_v1.json, india_districts_v1.json and india_cities_v1.json from the official
//       all-India PIN-code directory (CSV with a header row naming at least officename, pincode, district
//       and statename; "divisionname" and "Taluk"/"taluk" are used when present). The state codes of the
//       districts come from india_states_v1.json in OUT_DIR (run "iso" first).
//
// Nothing is invented: without the directory the PIN, district and city files stay empty lists.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using json = nlohmann::ordered_json;

bool writeJson(const std::string &path, const json &value)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        std::cerr << "cannot write " << path << '\n';
        return false;
    }
    out << value.dump(1) << '\n';
    return bool(out);
}

bool readJson(const std::string &path, json &value)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << path << '\n';
        return false;
    }
    try {
        value = json::parse(in);
    } catch (const std::exception &error) {
        std::cerr << path << ": " << error.what() << '\n';
        return false;
    }
    return true;
}

int isoLists(const std::string &isoDir, const std::string &outDir)
{
    json countries;
    json subdivisions;
    if (!readJson(isoDir + "/iso_3166-1.json", countries) || !readJson(isoDir + "/iso_3166-2.json", subdivisions)) {
        return 1;
    }
    json countryList = json::array();
    for (const auto &entry : countries.value("3166-1", json::array())) {
        const std::string name = entry.contains("common_name") ? entry["common_name"].get<std::string>()
                                                               : entry.value("name", std::string());
        countryList.push_back({{"name", name}, {"code", entry.value("alpha_2", std::string())}});
    }
    json states = json::array();
    for (const auto &entry : subdivisions.value("3166-2", json::array())) {
        const std::string code = entry.value("code", std::string());
        if (code.rfind("IN-", 0) == 0) {
            states.push_back({{"name", entry.value("name", std::string())}, {"code", code.substr(3)}});
        }
    }
    return writeJson(outDir + "/countries_iso_v1.json", countryList) && writeJson(outDir + "/india_states_v1.json", states)
        ? 0
        : 1;
}

// One CSV line split on commas, with double-quoted fields.
std::vector<std::string> csvFields(const std::string &line)
{
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.push_back(field);
            field.clear();
        } else if (c != '\r') {
            field += c;
        }
    }
    fields.push_back(field);
    return fields;
}

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// "ANDHRA PRADESH" -> "Andhra Pradesh".
std::string titled(const std::string &text)
{
    std::string out = lowered(text);
    bool start = true;
    for (char &c : out) {
        if (start && std::isalpha(static_cast<unsigned char>(c))) {
            c = char(std::toupper(static_cast<unsigned char>(c)));
        }
        start = c == ' ' || c == '-' || c == '(' || c == '&';
    }
    return out;
}

int pincodeLists(const std::string &csvPath, const std::string &outDir)
{
    std::ifstream in(csvPath, std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << csvPath << '\n';
        return 1;
    }
    std::string line;
    if (!std::getline(in, line)) {
        std::cerr << "empty directory file\n";
        return 1;
    }
    const auto header = csvFields(line);
    std::map<std::string, std::size_t> column;
    for (std::size_t i = 0; i < header.size(); ++i) {
        column[lowered(trimmed(header[i]))] = i;
    }
    for (const char *needed : {"officename", "pincode", "district", "statename"}) {
        if (!column.count(needed)) {
            std::cerr << "the header has no column " << needed << '\n';
            return 1;
        }
    }
    json states;
    std::map<std::string, std::string> stateCodes;
    if (readJson(outDir + "/india_states_v1.json", states)) {
        for (const auto &state : states) {
            stateCodes[lowered(state.value("name", std::string()))] = state.value("code", std::string());
        }
    }
    const auto cell = [&](const std::vector<std::string> &fields, const char *name) -> std::string {
        const auto it = column.find(name);
        return it != column.end() && it->second < fields.size() ? trimmed(fields[it->second]) : std::string();
    };
    json pins = json::array();
    std::set<std::pair<std::string, std::string>> districtSeen;
    json districts = json::array();
    std::set<std::pair<std::string, std::string>> citySeen;
    json cities = json::array();
    while (std::getline(in, line)) {
        if (trimmed(line).empty()) {
            continue;
        }
        const auto fields = csvFields(line);
        const std::string pin = cell(fields, "pincode");
        const std::string office = cell(fields, "officename");
        const std::string district = titled(cell(fields, "district"));
        const std::string state = titled(cell(fields, "statename"));
        std::string city = cell(fields, "taluk");
        if (city.empty() || lowered(city) == "na") {
            city = district;
        }
        if (pin.size() != 6) {
            continue;
        }
        pins.push_back({{"pin", pin}, {"state", state}, {"district", district}, {"city", titled(city)}, {"postOffice", office}});
        const std::string stateCode = stateCodes.count(lowered(state)) ? stateCodes[lowered(state)] : std::string();
        if (!district.empty() && districtSeen.insert({state, district}).second) {
            districts.push_back({{"name", district}, {"stateCode", stateCode}, {"state", state}});
        }
        if (!city.empty() && citySeen.insert({state, titled(city)}).second) {
            cities.push_back({{"name", titled(city)}, {"district", district}, {"state", state}});
        }
    }
    std::cout << pins.size() << " post offices, " << districts.size() << " districts, " << cities.size() << " cities\n";
    return writeJson(outDir + "/india_pincode_master_v1.json", pins)
            && writeJson(outDir + "/india_districts_v1.json", districts)
            && writeJson(outDir + "/india_cities_v1.json", cities)
        ? 0
        : 1;
}

} // namespace

int main(int argc, char **argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "iso") {
        return isoLists(args[1], args[2]);
    }
    if (args.size() == 3 && args[0] == "pincodes") {
        return pincodeLists(args[1], args[2]);
    }
    std::cerr << "usage: veltra_master_data_tool iso ISO_JSON_DIR OUT_DIR\n"
                 "       veltra_master_data_tool pincodes PIN_DIRECTORY_CSV OUT_DIR\n";
    return 2;
}
