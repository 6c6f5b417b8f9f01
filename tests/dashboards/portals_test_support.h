#pragma once

// The portal screens against the embedded back end: the HR screens' school (administrator, HR manager,
// accountant, receptionist, teacher) with a parent and a student account besides, signed in through the
// application's own providers so that the access rules check every read and write.

#include "hr_screens_support.h"

namespace veltra::test {

class PortalsTest : public HrScreensTest
{
protected:
    void SetUp() override;

    // Makes an approved account of `role` in the test's school (or of `school`); answers its uid.
    QString makeAccount(const QString &role, const QString &first, const QString &email, QString school = {});

    void putStudent(const QString &id, const QString &first, const QString &last, const QString &classId,
                    const QString &sectionId, QString school = {});

    QString parentUid;
    QString parentEmail;
    QString studentUid;
    QString studentEmail;
    static inline const QString kPassword = QStringLiteral("member-pass-1");
};

} // namespace veltra::test
