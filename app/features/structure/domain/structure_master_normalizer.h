#pragma once

#include "features/structure/domain/structure_records.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

// Turns raw structure lists (duplicates, inactive or blank entries, differently spelled names) into the
// clean, ordered lists that screens and drop-downs show. Among duplicates the lowest document id wins.
namespace veltra::structure {

// A drop-down entry: (id, trimmed name).
using StructureDropdownItem = std::pair<QString, QString>;

class StructureMasterNormalizer
{
public:
    StructureMasterNormalizer() = delete;

    // Active, named, one per canonical session name; newest start date first, ties by name descending.
    static std::vector<AcademicYear> uniqueSessions(const std::vector<AcademicYear> &years);
    // Active, named, one per normalised name; in catalog order (rank, then display order, then name).
    static std::vector<ClassEntity> uniqueClasses(const std::vector<ClassEntity> &classes);
    // Active, named, with a class id (that class only when one is given); one per class and normalised
    // name; ordered by class id, section rank, then name.
    static std::vector<Section> uniqueSections(const std::vector<Section> &sections,
                                               const std::optional<QString> &classId = std::nullopt);

    static std::vector<StructureDropdownItem> sessionDropdownItems(const std::vector<AcademicYear> &years);
    static std::vector<StructureDropdownItem> classDropdownItems(const std::vector<ClassEntity> &classes);
    static std::vector<StructureDropdownItem>
    sectionDropdownItems(const std::vector<Section> &sections, const std::optional<QString> &classId = std::nullopt);
};

} // namespace veltra::structure
