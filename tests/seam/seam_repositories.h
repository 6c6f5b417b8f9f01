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
namespace veltra::students {
class StudentLifecycleRepository;
class StudentRepository;
}
namespace veltra::admissions {
class AdmissionRepository;
}
namespace veltra::fees {
class HybridFeeRepository;
}
namespace veltra::library {
struct RecordMirrorCollaborators;
}

namespace veltra::test::seam {

struct Desktop;

std::shared_ptr<attendance::HybridAttendanceRepository> attendanceOf(Desktop &d);
std::shared_ptr<examinations::HybridExaminationRepository> examinationsOf(Desktop &d);
std::shared_ptr<homework::HybridHomeworkRepository> homeworkOf(Desktop &d);
std::shared_ptr<students::HybridStudentRepository> studentsOf(Desktop &d);
// The fee desk's repository for someone who collects and manages fees, or for a family that sees only its own.
std::shared_ptr<fees::HybridFeeRepository> feesOf(Desktop &d, bool family = false);
// The student lifecycle steps as the administrator takes them over `students` (and `admissions`, where the step
// confirms an admission).
std::shared_ptr<students::StudentLifecycleRepository> lifecycleOn(Desktop &d, std::shared_ptr<students::StudentRepository> students,
                                                                  std::shared_ptr<admissions::AdmissionRepository> admissions = nullptr);
// The library and visitor desks' records kept on this desktop as a desk keeps them.
library::RecordMirrorCollaborators mirrorOn(Desktop &d);

} // namespace veltra::test::seam
