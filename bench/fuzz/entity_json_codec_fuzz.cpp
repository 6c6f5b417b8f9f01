// Fuzz target of the entity JSON codec: every local row and cloud record the program reads goes through it.
// Built two ways, as the workbook readers' target is:
// - with clang and libFuzzer (bench/fuzz/build_libfuzzer.sh codec): LLVMFuzzerTestOneInput is the entry point;
// - as a plain program (target entity_json_codec_fuzz_driver, VELTRA_FUZZ_DRIVER defined) that generates
//   random records (cloud values, look-alikes of them, members named "seconds", deep nesting, extreme
//   numbers), mutates their text, and runs every input through the codec, or writes seeds out for libFuzzer.
// An input is JSON text; text that does not parse is dropped. Besides crashes and exceptions, the target
// aborts when the codec breaks what its readers rely on: domainMap of a row gives a record, domainView
// agrees with domainMap, and normalising twice changes nothing.
#include "core/database/entity_json_codec.h"

#include <nlohmann/json.hpp>

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>

namespace {

using veltra::Json;
using veltra::database::EntityJsonCodec;

// Aborts instead of returning an error, so a broken rule ends the process just as a crash does and
// libFuzzer keeps the input. Callers pass the parsed input as it was before any codec step, since
// that is what reproduces the failure.
void codecFuzzCheck(bool holds, const char *what, const Json &input)
{
    if (!holds) {
        // The text is the parsed value written out again, cut to 2000 bytes, so whitespace and
        // repeated keys of the raw input do not show here.
        std::fprintf(stderr, "entity_json_codec_fuzz: %s\ninput: %s\n", what, input.dump().substr(0, 2000).c_str());
        std::abort();
    }
}

// The results are dropped because arbitrary input has no expected answer; only a crash or an
// escaping exception counts. toIso() is called so that extreme dates are formatted too, not just
// built.
void codecFuzzReaders(const Json &value)
{
    (void)EntityJsonCodec::tryParseDateTime(value);
    (void)EntityJsonCodec::asDateTime(value).toIso();
    (void)EntityJsonCodec::asBool(value);
    (void)EntityJsonCodec::asInt(value);
    (void)EntityJsonCodec::asString(value);
}

void codecFuzzOne(const QByteArray &input)
{
    // The last argument turns parse exceptions off: malformed text gives a discarded value, which
    // must be tested before anything else uses it.
    const Json parsed = Json::parse(input.constData(), input.constData() + input.size(), nullptr, false);
    if (parsed.is_discarded()) {
        return;
    }
    const Json normal = EntityJsonCodec::normalize(parsed);
    codecFuzzCheck(EntityJsonCodec::normalize(normal) == normal, "normalize is not idempotent", parsed);
    bool normalNow = true;
    if (normal.is_object()) {
        // A record is normal member by member (the record itself may look like a tagged value).
        for (const auto &member : normal) {
            // Once one member fails, the flag stays false and isNormal is not called again. An
            // empty record keeps the initial true.
            normalNow = normalNow && EntityJsonCodec::isNormal(member);
        }
    } else {
        normalNow = EntityJsonCodec::isNormal(normal);
    }
    codecFuzzCheck(normalNow, "a normalised value is not normal", parsed);
    // Reads as "if the input is a record, the result is one too"; for arrays and scalars the first
    // half is already true and nothing is demanded.
    codecFuzzCheck(!parsed.is_object() || normal.is_object(), "a record was normalised into a non-record", parsed);

    // Works on a copy because the call changes its argument, while parsed is still needed for the
    // comparison and the checks below.
    Json copy = parsed;
    EntityJsonCodec::normalizeInPlace(copy);
    // The yardstick is normalizeValue, not normalize: normalize must keep a top-level record a
    // record even when it looks like a tagged value.
    codecFuzzCheck(copy == EntityJsonCodec::normalizeValue(parsed), "normalizeInPlace differs from normalizeValue",
                   parsed);

    const Json mapped = EntityJsonCodec::domainMap(parsed);
    if (parsed.is_object()) {
        codecFuzzCheck(mapped.is_object(), "domainMap of a row is not a record", parsed);
        const auto payload = parsed.find("payload");
        // The end test has to come first, as the iterator may not be dereferenced otherwise. A
        // payload that is not a record, as in {"payload":5}, only has to meet the check above.
        if (payload != parsed.end() && payload->is_object()) {
            codecFuzzCheck(mapped.contains("id"), "domainMap of a row with a payload has no id", parsed);
        }
    }
    // Nothing is compared when domainView gives no view; the check covers only the rows for which
    // it does.
    if (const auto view = EntityJsonCodec::domainView(parsed)) {
        Json fromView = *view->map;
        // contains() guards the lookup: operator[] on a const Json must not be given a missing
        // key.
        if (parsed.contains("payload") && parsed["payload"].is_object()) {
            // The view keeps the id apart from the map, so it is put in before comparing and
            // replaces any id the map holds. A null id pointer becomes a JSON null, because
            // domainMap must have the member even then.
            fromView["id"] = view->id ? *view->id : Json(nullptr);
        }
        codecFuzzCheck(fromView == mapped, "domainView disagrees with domainMap", parsed);
    }
    (void)EntityJsonCodec::fromFirestoreData(parsed, QStringLiteral("doc"));

    codecFuzzReaders(parsed);
    // Iterating a scalar Json yields the scalar itself, which would only repeat the call above.
    // Just the direct children are read here, not deeper levels.
    if (parsed.is_object() || parsed.is_array()) {
        for (const auto &element : parsed) {
            codecFuzzReaders(element);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    codecFuzzOne(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}

#ifdef VELTRA_FUZZ_DRIVER
#include "fuzz_driver.h"

#include <QRandomGenerator>

#include <vector>

namespace {

// Keys and values that the codec looks at, and their near misses.
const char *const kCodecFuzzKeys[] = {"__cloudType", "seconds", "_seconds", "nanoseconds", "_nanoseconds", "nanos",
    "payload", "id", "path", "latitude", "longitude", "by", "elements", "customFields", "name", "at", "", "x"};
const char *const kCodecFuzzTypes[] = {"timestamp", "geopoint", "reference", "serverTimestamp", "deleteField",
    "increment", "arrayUnion", "arrayRemove", "Timestamp", ""};

// Mixes ordinary numbers with the ends of the integer and double ranges. Each value is finite, so
// dump() writes it as a number; NaN or infinity would come out as null.
Json codecFuzzNumber(QRandomGenerator &random)
{
    switch (random.bounded(9)) {
    case 0:
        return 0;
    case 1:
        // The cast makes the upper half of the unsigned range negative, so both signs turn up.
        return qint64(random.generate64());
    case 2:
        return std::numeric_limits<qint64>::max();
    case 3:
        return std::numeric_limits<qint64>::min();
    case 4:
        return std::numeric_limits<double>::max();
    case 5:
        return -1e300;
    case 6:
        // Stored as an unsigned number that does not fit into qint64, unlike the integer cases
        // above.
        return std::numeric_limits<std::uint64_t>::max();
    case 7:
        // Gives fractional values from -2e12 up to just below 2e12; a draw of 0.75, for example,
        // becomes 1e12.
        return random.generateDouble() * 4e12 - 2e12;
    default:
        return qint64(random.bounded(2000000000));
    }
}

// Builds a random value recursively. Callers start at depth 0 for a full value, or higher for a
// smaller one.
Json codecFuzzValue(QRandomGenerator &random, int depth)
{
    // Beyond depth 6 only kinds 0 to 4, the scalars, can be drawn, which ends the recursion.
    // Starting at 0, at most seven containers nest (depths 0 to 6).
    const quint32 kind = depth > 6 ? random.bounded(5) : random.bounded(9);
    switch (kind) {
    case 0:
        return nullptr;
    case 1:
        return random.bounded(2) == 1;
    case 2:
    case 3:
        return codecFuzzNumber(random);
    case 4: {
        // Includes texts just outside a range: -9223372036854775809 is one below the smallest
        // qint64, 1e400 exceeds a double, and the last date has month 13.
        static const char *const texts[] = {"2025-04-01T09:30:00.000", "2025-04-01T04:00:00Z", "0x7fffffffffffffff",
            "-9223372036854775809", "schools/S1/classes/C9", "", "no", "1e400", "2025-13-45T99:99:99+99:99"};
        return texts[random.bounded(quint32(std::size(texts)))];
    }
    case 5: {
        Json tagged = Json::object();
        tagged["__cloudType"] = kCodecFuzzTypes[random.bounded(quint32(std::size(kCodecFuzzTypes)))];
        const int members = int(random.bounded(4));
        for (int i = 0; i < members; ++i) {
            // The drawn key may be __cloudType again and overwrite the tag with any kind of value,
            // and a repeated key replaces the earlier member, so the count is an upper limit.
            tagged[kCodecFuzzKeys[random.bounded(quint32(std::size(kCodecFuzzKeys)))]] = codecFuzzValue(random, depth + 1);
        }
        return tagged;
    }
    case 6: {
        Json array = Json::array();
        const int elements = int(random.bounded(5));
        for (int i = 0; i < elements; ++i) {
            array.push_back(codecFuzzValue(random, depth + 1));
        }
        return array;
    }
    // Kinds 7 and 8 both end up here, so plain objects are twice as likely as tagged ones or
    // arrays.
    default: {
        Json object = Json::object();
        const int members = int(random.bounded(6));
        for (int i = 0; i < members; ++i) {
            object[kCodecFuzzKeys[random.bounded(quint32(std::size(kCodecFuzzKeys)))]] = codecFuzzValue(random, depth + 1);
        }
        return object;
    }
    }
}

// Returns six handwritten inputs followed by 64 random rows, 70 in all.
std::vector<QByteArray> codecFuzzSeeds()
{
    std::vector<QByteArray> seeds = {
        R"({"payload":{"seconds":0}})",
        R"({"id":"t1","dirty":true,"payload":{"id":"p","seconds":5,"nanoseconds":1,"customFields":{"seconds":"x"}}})",
        R"({"id":"r2","_seconds":0,"at":{"__cloudType":"timestamp","seconds":1700000000,"nanos":123456000}})",
        R"({"where":{"__cloudType":"geopoint","latitude":12.5,"longitude":77.25},"ref":{"__cloudType":"reference","path":"schools/S1"}})",
        R"({"payload":{"__cloudType":"timestamp","seconds":5,"nanos":0}})",
        R"([{"seconds":1e300},{"_seconds":-9223372036854775808,"_nanoseconds":9223372036854775807}])",
    };
    // A fixed seed of its own keeps this list the same in every run, whatever seed is given on the
    // command line.
    QRandomGenerator random(7u);
    for (int i = 0; i < 64; ++i) {
        Json row = Json::object();
        row["id"] = "r" + std::to_string(i);
        row["payload"] = codecFuzzValue(random, 0);
        seeds.push_back(QByteArray::fromStdString(row.dump()));
    }
    return seeds;
}

// Applies one to four random edits to its own copy of the bytes. The result need not parse;
// codecFuzzOne drops it then.
QByteArray codecFuzzMutate(QByteArray bytes, QRandomGenerator &random)
{
    const int steps = 1 + int(random.bounded(4));
    // Truncation and removal can empty the array; stopping then keeps the position below a valid
    // index.
    for (int s = 0; s < steps && !bytes.isEmpty(); ++s) {
        const qsizetype at = qsizetype(random.bounded(quint32(bytes.size())));
        switch (random.bounded(5)) {
        case 0:
            bytes[at] = char(bytes[at] ^ (1 << random.bounded(8)));
            break;
        case 1: {
            static const char *const pieces[] = {"{", "}", "[", "]", ",", ":", "\"seconds\":0", "\"payload\":",
                "\"__cloudType\":\"timestamp\"", "1e308", "-0", "null", "\"\\u0000\""};
            bytes.insert(at, pieces[random.bounded(quint32(std::size(pieces)))]);
            break;
        }
        case 2: {
            const qsizetype length = std::min<qsizetype>(bytes.size() - at, 1 + random.bounded(32));
            // mid() has copied the slice before the insertion moves the bytes. With one copy of
            // the first byte, "[1]" becomes "[[1]".
            bytes.insert(at, bytes.mid(at, length).repeated(1 + int(random.bounded(4))));
            break;
        }
        case 3:
            bytes.remove(at, std::min<qsizetype>(bytes.size() - at, 1 + random.bounded(16)));
            break;
        default:
            bytes.truncate(at);
            break;
        }
    }
    return bytes;
}

} // namespace

int main(int argc, char **argv)
{
    return veltra::fuzz::driverMain(argc, argv, "entity_json_codec_fuzz_driver", codecFuzzSeeds(),
                                    [](const QByteArray &seed, QRandomGenerator &random) {
                                        // The seed runs unchanged as well, so each round also
                                        // covers input that is known to parse.
                                        codecFuzzOne(seed);
                                        codecFuzzOne(codecFuzzMutate(seed, random));
                                        Json row = Json::object();
                                        row["payload"] = codecFuzzValue(random, 0);
                                        if (random.bounded(2) == 1) {
                                            // Starting at depth 5 keeps the id small, with at most
                                            // two nested containers. About half of the rows have
                                            // no id at all.
                                            row["id"] = codecFuzzValue(random, 5);
                                        }
                                        codecFuzzOne(QByteArray::fromStdString(row.dump()));
                                        codecFuzzOne(QByteArray::fromStdString(codecFuzzValue(random, 0).dump()));
                                        // Must equal the number of codecFuzzOne calls above, since
                                        // the driver adds it to its count of inputs.
                                        return 4;
                                    });
}
#endif
