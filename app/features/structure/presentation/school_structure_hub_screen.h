#pragma once

#include "features/structure/presentation/structure_screen_kit.h"

#include <QWidget>

namespace veltra::structure {

// The entry page of the school structure: one card per list (schools, academic years, classes, sections,
// subjects).
class SchoolStructureHubScreen : public QWidget
{
    Q_OBJECT
public:
    explicit SchoolStructureHubScreen(StructureNavigate go, QWidget *parent = nullptr);
};

} // namespace veltra::structure
