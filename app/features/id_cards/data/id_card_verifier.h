#pragma once

#include "features/id_cards/domain/id_card.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace veltra::students {
class StudentRepository;
}

namespace veltra::id_cards {

// Reads what a card's QR text or an admission number names, in the user's school only: a five-part text
// is checked against the student record of its id, any other text is looked up as an admission number.
// An empty (after trimming) text gives none.
QCoro::Task<std::optional<IdCardVerification>> verifyIdCardText(std::shared_ptr<students::StudentRepository> students,
                                                                QString schoolId, QString text);

} // namespace veltra::id_cards
