#pragma once

#include "features/examinations/domain/report_card.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

namespace veltra::platform {
class DocumentStore;
struct PrintDocument;
} // namespace veltra::platform

namespace veltra::examinations {

// What a printed report card names instead of the card's ids. Empty where a record cannot be read: the
// place is then left empty (never filled with an id or a made-up name).
struct ReportCardNames
{
    QString schoolName;
    QString schoolAddress;
    QString studentName;
    QString admissionNumber;
    QString className;
    QString sectionName;
    QString examinationName;
};

// Reads the names from the school's records ("schools", "students", "classes", "sections", "examinations").
QCoro::Task<ReportCardNames> readReportCardNames(std::shared_ptr<platform::DocumentStore> documents, ReportCard card);

// The students of report cards by name ("Aarav Sharma (501)"), by student id; a student whose record cannot be
// read is left out.
QCoro::Task<QHash<QString, QString>> readReportCardStudentNames(std::shared_ptr<platform::DocumentStore> documents,
                                                                QStringList studentIds);

// The report card as a printable page: the school, the student, class and examination by name, the subjects
// with marks and grades, the totals and the remarks.
platform::PrintDocument reportCardDocument(const ReportCard &card, const ReportCardNames &names);

} // namespace veltra::examinations
