#pragma once

#include <QSet>
#include <QString>

// The one place that decides what a student's `classId` holds. A value is either the document id of a
// class of the school's structure, kept exactly as it is, or a class name, kept in its normal form so that
// "5", "Std. 5", "V" and "Fifth" all read "Class 5". Every read, write and filter of a student's class
// goes through `storedForm`.
namespace veltra::students {

class StudentClassKey
{
public:
    StudentClassKey() = delete;

    // The class normal form of a class name: "Class " and the number for the many ways of writing a class
    // number (digits 1 to 12, Roman numerals, ordinal and number words, with or without a "class", "std",
    // "standard", "grade" or "cls" prefix); "Nursery", "LKG", "UKG"; anything else trimmed with single
    // blanks.
    static QString normalizeName(const QString &name);

    // Whether the value names a class document: one of `classDocumentIds` (the school's classes), or an id
    // of the form the structure gives its classes ("cls_" followed by the school and the class).
    static bool isClassDocumentId(const QString &value, const QSet<QString> &classDocumentIds = {});

    // The form a class value is stored and compared in: a document id unchanged, a name normalised.
    static QString storedForm(const QString &value, const QSet<QString> &classDocumentIds = {});
};

} // namespace veltra::students
