/*
 * Filters, deduplicates and orders sessions, classes and sections for display. The three list
 * methods share one sequence: copy the usable entries, sort them by id, keep the first per key,
 * then sort for display. The id sort has to come before the deduplication, because it decides
 * which duplicate survives. The drop-down methods run the matching list method and reduce its
 * result to pairs. Inputs are never changed, and no state is kept between calls.
 */
#include "features/structure/domain/structure_master_normalizer.h"

#include "features/structure/domain/structure_master_catalog.h"

#include <QSet>

#include <algorithm>

namespace veltra::structure {

namespace {

using Catalog = StructureMasterCatalog;

// Ids compare as text, so "a10" comes before "a9". Entries with equal ids keep their input order.
template<typename T> void normalizerSortById(std::vector<T> &items)
{
    std::stable_sort(items.begin(), items.end(), [](const T &a, const T &b) { return a.id < b.id; });
}

// Keeps the first item per non-empty key.
template<typename T, typename KeyOf> std::vector<T> normalizerFirstPerKey(const std::vector<T> &items, KeyOf keyOf)
{
    std::vector<T> kept;
    QSet<QString> seen;
    for (const T &item : items) {
        const QString key = keyOf(item);
        // An item with an empty key is dropped, not grouped with other such items.
        if (key.isEmpty() || seen.contains(key)) {
            continue;
        }
        seen.insert(key);
        kept.push_back(item);
    }
    return kept;
}

template<typename T> std::vector<StructureDropdownItem> normalizerItems(const std::vector<T> &items)
{
    std::vector<StructureDropdownItem> result;
    result.reserve(items.size());
    for (const T &item : items) {
        // Only the outer blanks go; the label keeps the spelling and inner spacing of the record
        // that survived.
        result.emplace_back(item.id, item.name.trimmed());
    }
    return result;
}

} // namespace

std::vector<AcademicYear> StructureMasterNormalizer::uniqueSessions(const std::vector<AcademicYear> &years)
{
    std::vector<AcademicYear> candidates;
    std::copy_if(years.begin(), years.end(), std::back_inserter(candidates), [](const AcademicYear &year) {
        return year.active && !Catalog::normalizeLabel(year.name).isEmpty();
    });
    normalizerSortById(candidates);
    // "2025-26" and "2025/2026" share a key, so one record stays, with its own name and dates;
    // nothing is merged from the other.
    auto kept = normalizerFirstPerKey(candidates, [](const AcademicYear &year) {
        return Catalog::canonicalSessionName(year.name);
    });
    std::stable_sort(kept.begin(), kept.end(), [](const AcademicYear &a, const AcademicYear &b) {
        if (a.startDate != b.startDate) {
            return a.startDate > b.startDate;
        }
        return a.name > b.name;
    });
    return kept;
}

std::vector<ClassEntity> StructureMasterNormalizer::uniqueClasses(const std::vector<ClassEntity> &classes)
{
    std::vector<ClassEntity> candidates;
    std::copy_if(classes.begin(), classes.end(), std::back_inserter(candidates), [](const ClassEntity &entity) {
        return entity.active && !Catalog::normalizeLabel(entity.name).isEmpty();
    });
    normalizerSortById(candidates);
    auto kept = normalizerFirstPerKey(candidates, [](const ClassEntity &entity) {
        return Catalog::normalizeLabel(entity.name);
    });
    // The rank leads, so displayOrder decides only between classes of equal rank. "Class 5" and
    // "Grade 5" have different names and both stay, each with rank 7; with display orders 9 and 0
    // they compare as (7, 9) and (7, 7), which puts "Grade 5" first. An order of 0 or less counts
    // as not set.
    const auto orderOf = [](const ClassEntity &entity) {
        const int rank = Catalog::classSortRank(entity.name);
        return std::tuple(rank, entity.displayOrder > 0 ? entity.displayOrder : rank);
    };
    std::stable_sort(kept.begin(), kept.end(), [&orderOf](const ClassEntity &a, const ClassEntity &b) {
        const auto left = orderOf(a);
        const auto right = orderOf(b);
        if (left != right) {
            return left < right;
        }
        // Settles equal ranks, including two unrecognised names whose hashes coincide.
        return a.name < b.name;
    });
    return kept;
}

std::vector<Section> StructureMasterNormalizer::uniqueSections(const std::vector<Section> &sections,
                                                              const std::optional<QString> &classId)
{
    // No class id and a blank one mean the same: sections of all classes are kept.
    const QString wanted = classId ? classId->trimmed() : QString();
    std::vector<Section> candidates;
    std::copy_if(sections.begin(), sections.end(), std::back_inserter(candidates), [&wanted](const Section &section) {
        if (!section.active || Catalog::normalizeLabel(section.name).isEmpty() || section.classId.trimmed().isEmpty()) {
            return false;
        }
        return wanted.isEmpty() || section.classId == wanted;
    });
    normalizerSortById(candidates);
    // The class id is part of the key, so section "A" of class c1 ("c1|a") and of class c2
    // ("c2|a") both stay.
    auto kept = normalizerFirstPerKey(candidates, [](const Section &section) {
        return section.classId + QLatin1Char('|') + Catalog::normalizeLabel(section.name);
    });
    std::stable_sort(kept.begin(), kept.end(), [](const Section &a, const Section &b) {
        if (a.classId != b.classId) {
            return a.classId < b.classId;
        }
        const int left = Catalog::sectionSortRank(a.name);
        const int right = Catalog::sectionSortRank(b.name);
        if (left != right) {
            return left < right;
        }
        // Needed for sections such as "E1" and "E2", which share a rank. Within a class the
        // normalised names are unique by now, so the order no longer depends on the input.
        return Catalog::normalizeLabel(a.name) < Catalog::normalizeLabel(b.name);
    });
    return kept;
}

// Each drop-down list has the order of its list method, and an entry's id is that of the surviving
// record, so a duplicate's id does not appear among the choices.
std::vector<StructureDropdownItem> StructureMasterNormalizer::sessionDropdownItems(const std::vector<AcademicYear> &years)
{
    return normalizerItems(uniqueSessions(years));
}

std::vector<StructureDropdownItem> StructureMasterNormalizer::classDropdownItems(const std::vector<ClassEntity> &classes)
{
    return normalizerItems(uniqueClasses(classes));
}

std::vector<StructureDropdownItem>
StructureMasterNormalizer::sectionDropdownItems(const std::vector<Section> &sections, const std::optional<QString> &classId)
{
    return normalizerItems(uniqueSections(sections, classId));
}

} // namespace veltra::structure
