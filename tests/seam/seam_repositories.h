#pragma once

// The local-first repositories the seam tests write and read through, as the screens build them over a desktop.
#include <memory>

namespace veltra::attendance {
class HybridAttendanceRepository;
}
namespace veltra::examinations {
class HybridExaminationRepository;
}
namespace veltra::homework {
class HybridHomeworkRepository;
}
namespace veltra::students {
class HybridStudentRepository;
}
namespace veltra::fees {
class HybridFeeRepository;
}

namespace veltra::test::seam {

struct Desktop;

std::shared_ptr<attendance::HybridAttendanceRepository> attendanceOf(Desktop &d);
std::shared_ptr<examinations::HybridExaminationRepository> examinationsOf(Desktop &d);
std::shared_ptr<homework::HybridHomeworkRepository> homeworkOf(Desktop &d);
std::shared_ptr<students::HybridStudentRepository> studentsOf(Desktop &d);
// The fee desk's repository for someone who collects and manages fees, or for a family that sees only its own.
std::shared_ptr<fees::HybridFeeRepository> feesOf(Desktop &d, bool family = false);

} // namespace veltra::test::seam
