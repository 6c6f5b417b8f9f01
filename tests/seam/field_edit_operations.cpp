#include "seam/field_edit_seam.h"

namespace veltra::test::seam {

std::vector<EditableKind> operationsKinds()
{
    return {};
}

} // namespace veltra::test::seam
