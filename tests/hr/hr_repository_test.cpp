/*
 * Runs the HR repository against the fixture's embedded store and file storage and checks what
 * each call leaves behind: documents, files, audit entries and live query results. Tests seed
 * records directly with putDoc or putEmployee, including ones the acting user could not create,
 * and then work through the repository. Three rules recur: a record of another school looks as if
 * it did not exist, a change made from an outdated copy must not undo newer data, and a refused
 * call writes nothing. The signed-in user is shared state of the fixture and can be changed in the
 * middle of a test.
 */
#include "hr_test_support.h"

#include "veltra/platform/document_store.h"

namespace veltra::hr {
namespace {

using test::hrActor;

class HrRepositoryTest : public test::HrBackendTest
{
protected:
    // The balance document has the same id as its employee. A missing one comes back as null Json,
    // and calling at() on that throws, so a test cannot mistake it for a balance of zero.
    Json balanceOf(const QString &employeeId)
    {
        return doc(QStringLiteral("hr_leave_balances/") + employeeId).value_or(Json());
    }
};

// Follows one employee from creation through a refused save to an update, and watches the separate
// balance document at each stage.
TEST_F(HrRepositoryTest, ANewEmployeeGetsBothChecklistsAndABalanceAnUpdateKeepsTheBalance)
{
    auto created = wait(repo->saveEmployee(employee(QStringLiteral("E1"), QStringLiteral("Asha"))));
    ASSERT_TRUE(created.has_value()) << created.error().message().toStdString();
    const Json stored = doc(QStringLiteral("hr_employees/") + *created).value();
    EXPECT_EQ(stored.at("joiningChecklist").size(), 6U);
    EXPECT_EQ(stored.at("relievingChecklist").at("relievingLetterIssued"), false);
    EXPECT_EQ(balanceOf(*created),
              (Json {{"employeeId", created->toStdString()}, {"casual", 12.0}, {"medical", 10.0}, {"earned", 15.0}, {"compOff", 0.0}}));

    // The casual balance is set to 3, away from the allowance of 12, so that an update which
    // created the balance afresh would be noticed.
    putDoc(QStringLiteral("hr_leave_balances/") + *created, Json {{"employeeId", created->toStdString()}, {"casual", 3}});
    // The record as opened is kept beside the edited copy, because saveEmployeeFrom takes both.
    // saveEmployee takes one record and is for creation.
    const HrEmployee opened = wait(repo->getEmployee(*created)).value();
    HrEmployee changed = opened;
    changed.designation = QStringLiteral("PGT");
    // A stored employee is not written over from a copy: the save is refused and the record kept.
    EXPECT_EQ(wait(repo->saveEmployee(changed)).error().message(), kHrEmployeeExists);
    EXPECT_EQ(doc(QStringLiteral("hr_employees/") + *created)->at("designation"), "TGT");
    ASSERT_TRUE(wait(repo->saveEmployeeFrom(opened, changed)).has_value());
    EXPECT_EQ(doc(QStringLiteral("hr_employees/") + *created)->at("designation"), "PGT");
    EXPECT_EQ(balanceOf(*created).at("casual"), 3);

    // An id whose document does not exist yet creates it, with its balance.
    HrEmployee named = employee(QStringLiteral("E2"), QStringLiteral("Bala"));
    named.id = QStringLiteral("emp-bala");
    ASSERT_EQ(wait(repo->saveEmployee(named)), QStringLiteral("emp-bala"));
    EXPECT_EQ(balanceOf(QStringLiteral("emp-bala")).at("earned"), 15.0);
    // The list has one entry for each successful save, in order. The refused save between the
    // first two left none.
    EXPECT_EQ(auditActions(), (QStringList {"employee.create", "employee.update", "employee.create"}));

    // Validation applies in the repository too, so an invalid record is refused even if the caller
    // did not check it first.
    HrEmployee invalid = employee(QStringLiteral("E3"), QStringLiteral("Chitra"));
    invalid.email = QStringLiteral("chitra.school.in");
    EXPECT_EQ(wait(repo->saveEmployee(invalid)).error().message(), "Valid email is required");
}

// Names are compared after trimming and without regard to case, and among the records of one
// school. The seeded roles are numerous so that the check has to look past the beginning of the
// list.
TEST_F(HrRepositoryTest, MasterNamesAreUniquePerSchoolIgnoringCase)
{
    // More masters than a first page: the name is compared with all of them.
    for (int i = 0; i < 120; ++i) {
        // The ids are padded to three digits, d000 to d119, which makes their text order the same
        // as their number order and puts "Role 119" last.
        putDoc(QStringLiteral("hr_designations/d%1").arg(i, 3, 10, QLatin1Char('0')),
               Json {{"schoolId", "s1"}, {"name", QStringLiteral("Role %1").arg(i).toStdString()}});
    }
    // The other school already has a "Principal", and that must not block the same name in s1.
    putDoc(QStringLiteral("hr_designations/other"), Json {{"schoolId", "s2"}, {"name", "Principal"}});
    HrDesignation principal;
    principal.schoolId = QStringLiteral("s1");
    principal.name = QStringLiteral(" Principal ");
    const auto saved = wait(repo->saveDesignation(principal));
    ASSERT_TRUE(saved.has_value()) << saved.error().message().toStdString();
    EXPECT_EQ(doc(QStringLiteral("hr_designations/") + *saved)->at("name"), "Principal");

    HrDesignation again = principal;
    again.name = QStringLiteral("PRINCIPAL");
    EXPECT_EQ(wait(repo->saveDesignation(again)).error().message(), "Designation name already exists");
    // This is the last of the 120 seeded roles in another case, so a check that read part of the
    // list would miss it.
    again.name = QStringLiteral("role 119");
    EXPECT_EQ(wait(repo->saveDesignation(again)).error().message(), "Designation name already exists");
    // A save under a stored designation's id is no rename: the record keeps its name.
    again.id = *saved;
    again.name = QStringLiteral("Head");
    EXPECT_EQ(wait(repo->saveDesignation(again)).error().message(), "Designation already exists");
    EXPECT_EQ(doc(QStringLiteral("hr_designations/") + *saved)->at("name"), "Principal");

    HrDepartment science;
    science.schoolId = QStringLiteral("s1");
    science.name = QStringLiteral("Science");
    ASSERT_TRUE(wait(repo->saveDepartment(science)).has_value());
    // The stored name is "Science"; the lower case and the trailing space do not make this a new
    // one.
    science.name = QStringLiteral("science ");
    EXPECT_EQ(wait(repo->saveDepartment(science)).error().message(), "Department name already exists");
    science.name = QStringLiteral("S");
    EXPECT_EQ(wait(repo->saveDepartment(science)).error().message(), "Department name is too short");
    EXPECT_TRUE(wait(repo->setDesignationActive(*saved, false)).has_value());
    EXPECT_EQ(doc(QStringLiteral("hr_designations/") + *saved)->at("active"), false);
    // A designation of another school gets the same answer as an id that does not exist, so the
    // caller learns nothing about it.
    EXPECT_EQ(wait(repo->setDesignationActive(QStringLiteral("other"), false)).error().message(), "Designation not found");
    EXPECT_EQ(doc(QStringLiteral("hr_designations/other"))->at("name"), "Principal");
    EXPECT_TRUE(auditActions().contains(QStringLiteral("designation.change")));
    EXPECT_TRUE(auditActions().contains(QStringLiteral("department.change")));
}

// An upload leaves traces in four places: the file in the storage, a document record, the address
// in the employee's list and the audit log. The test checks that they agree with one another.
TEST_F(HrRepositoryTest, AnUploadKeepsTheFileUnderASafeNameAndLinksItsAddress)
{
    putEmployee(QStringLiteral("e1"));
    HrDocumentUpload upload;
    upload.bytes = QByteArrayLiteral("%PDF");
    upload.category = QStringLiteral("offer");
    upload.employeeId = QStringLiteral("e1");
    // The name has spaces, brackets and an extension in capitals, to show what is replaced in the
    // path and what is kept.
    upload.fileName = QStringLiteral("Offer Letter (final).PDF");
    upload.schoolId = QStringLiteral("s1");
    upload.title = QStringLiteral("  Offer letter ");
    upload.uploadedBy = QStringLiteral("u-actor");
    const auto id = wait(repo->uploadEmployeeDocument(upload));
    ASSERT_TRUE(id.has_value()) << id.error().message().toStdString();

    const Json stored = doc(QStringLiteral("hr_documents/") + *id).value();
    const QString path = QString::fromStdString(stored.at("storagePath").get<std::string>());
    // The path groups files by school and employee. The file name in it has an underscore for each
    // space and bracket, which is why two of them stand before "final".
    EXPECT_TRUE(path.startsWith(QStringLiteral("hr/s1/e1/"))) << path.toStdString();
    EXPECT_TRUE(path.endsWith(QStringLiteral("_Offer_Letter__final_.PDF"))) << path.toStdString();
    // The content type comes from the extension, and ".PDF" in capitals is recognised as well.
    EXPECT_EQ(wait(storage->getMetadata(path))->contentType, "application/pdf");
    const QString url = *wait(storage->getDownloadUrl(path));
    EXPECT_EQ(stored.at("url"), url.toStdString());
    EXPECT_EQ(stored.at("title"), "Offer letter");
    // The name as the user gave it is kept here, since the path holds just the cleaned form. The
    // size is the 4 bytes of "%PDF".
    EXPECT_EQ(stored.at("meta"), (Json {{"fileName", "Offer Letter (final).PDF"}, {"sizeBytes", 4}, {"uploadedBy", "u-actor"}}));
    EXPECT_EQ(doc(QStringLiteral("hr_employees/e1"))->at("documentUrls"), Json::array({url.toStdString()}));
    // One upload leaves two entries with the same action.
    EXPECT_EQ(auditActions(), (QStringList {"document.upload", "document.upload"}));

    // The copy is taken anew from the valid upload for each case, so exactly one thing is wrong at
    // a time.
    HrDocumentUpload bad = upload;
    bad.title = QStringLiteral("  ");
    EXPECT_EQ(wait(repo->uploadEmployeeDocument(bad)).error().message(), "Document title is required");
    bad = upload;
    bad.bytes.clear();
    EXPECT_EQ(wait(repo->uploadEmployeeDocument(bad)).error().message(), "Empty file");
    putEmployee(QStringLiteral("theirs"), QStringLiteral("s2"));
    bad = upload;
    bad.employeeId = QStringLiteral("theirs");
    EXPECT_EQ(wait(repo->uploadEmployeeDocument(bad)).error().message(), kHrEmployeeNotFound);
    // The employee of the other school must not have received an address, which shows that the
    // upload was refused before the link was made.
    EXPECT_TRUE(doc(QStringLiteral("hr_employees/theirs"))->at("documentUrls").empty());

    // Extensions match in either case, and one that is not known falls back to the general binary
    // type.
    const std::pair<const char *, const char *> types[] = {
        {"a.pdf", "application/pdf"},  {"scan.PNG", "image/png"},   {"x.jpeg", "image/jpeg"},
        {"x.JPG", "image/jpeg"},       {"cv.doc", "application/msword"},
        {"cv.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"notes.txt", "application/octet-stream"},
    };
    for (const auto &[name, type] : types) {
        EXPECT_EQ(HrRepositoryImpl::contentTypeFor(QString::fromLatin1(name)), type) << name;
    }
    // Characters outside the accepted set turn into one underscore each, the slash and the
    // accented letter included. Dots stay, but without a slash the leading ".." is part of a plain
    // file name and no longer a step up the folders.
    EXPECT_EQ(HrRepositoryImpl::safeFileName(QStringLiteral("../a b[1]é.pdf")), ".._a_b_1__.pdf");
}

// A live query sends a full list at the start and again after changes. The test collects them all
// and looks at the latest, since the number of lists sent in between does not matter.
TEST_F(HrRepositoryTest, LiveQueriesEmitAfterWrites)
{
    std::vector<std::vector<HrEmployee>> seen;
    std::optional<QString> error;
    auto subscription = repo->watchEmployees(QStringLiteral("s1"))
                            .listen([&seen](const std::vector<HrEmployee> &list) { seen.push_back(list); },
                                    [&error](const providers::AsyncError &e) { error = e.message(); });
    // Waiting for the first list, which is empty, makes sure that the query is running before the
    // saves begin.
    ASSERT_TRUE(test::waitUntil([&] { return !seen.empty(); }));
    EXPECT_TRUE(seen.back().empty());
    ASSERT_TRUE(wait(repo->saveEmployee(employee(QStringLiteral("E2"), QStringLiteral("Zoya")))).has_value());
    ASSERT_TRUE(wait(repo->saveEmployee(employee(QStringLiteral("E1"), QStringLiteral("Anil")))).has_value());
    putEmployee(QStringLiteral("other"), QStringLiteral("s2"));
    // The employee of the other school was stored after these two, and the list still has to
    // settle at two.
    ASSERT_TRUE(test::waitUntil([&] { return seen.back().size() == 2; }));
    // Zoya was saved first and comes second, so the list is sorted and not in the order of saving.
    EXPECT_EQ(seen.back()[0].firstName, "Anil");
    EXPECT_EQ(seen.back()[1].firstName, "Zoya");
    EXPECT_FALSE(error);
    // The listeners hold references to local variables of the test, so the subscription is ended
    // once it is no longer needed.
    subscription.cancel();

    // An empty school lists nothing; another school's list is refused.
    std::optional<size_t> emptyList;
    repo->watchEmployees(QString()).listen([&emptyList](const std::vector<HrEmployee> &list) { emptyList = list.size(); });
    // There is no waiting here: for an empty school id the empty list has to arrive during the
    // call to listen.
    EXPECT_EQ(emptyList, 0U);
    repo->watchLeads(QStringLiteral("s2")).listen([](const auto &) {}, [&error](const providers::AsyncError &e) {
        error = e.message();
    });
    // The refusal arrives through the error callback of the stream, again during the call itself.
    // The variable was checked to be empty above, so the message can come only from this query.
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->contains(QStringLiteral("permission-denied"))) << error->toStdString();
}

// Follows an employee from joining to leaving. Verification, the last argument, is accepted with a
// complete checklist only, and for the relieving checklist it also closes the employment.
TEST_F(HrRepositoryTest, ChecklistsVerificationAndTheRelievingLetter)
{
    putEmployee(QStringLiteral("e1"));
    Checklist joining = joiningChecklistKeys().empty();
    // The list starts at the second key, which leaves "offerAccepted" as the one item not ticked.
    for (const QString &key : joiningChecklistKeys().all.mid(1)) {
        joining.set(key, true);
    }
    EXPECT_EQ(wait(repo->updateJoiningChecklist(joining, QStringLiteral("e1"), true)).error().message(),
              "Complete all joining checklist items before verification");
    // The refused call also carried ticked items. None of them was stored, so the checklist and
    // its verification are saved together or not at all.
    EXPECT_EQ(doc(QStringLiteral("hr_employees/e1"))->at("joiningChecklist").at("identityVerified"), false);
    joining.set(QStringLiteral("offerAccepted"), true);
    ASSERT_TRUE(wait(repo->updateJoiningChecklist(joining, QStringLiteral("e1"), true)).has_value());
    const Json joined = doc(QStringLiteral("hr_employees/e1")).value();
    EXPECT_EQ(joined.at("joiningVerified"), true);
    EXPECT_EQ(joined.at("status"), "active");

    // Issuing the letter does two things: it adds a document record marked as issued
    // automatically, and it ticks the matching item on the employee's relieving checklist. The
    // other items stay as they were.
    ASSERT_TRUE(wait(repo->issueRelievingDocument(QStringLiteral("e1"), QStringLiteral("Emp e1"), QStringLiteral("s1"))).has_value());
    const auto letters = docs("hr_documents");
    ASSERT_EQ(letters.size(), 1U);
    EXPECT_EQ(letters[0].data.at("title"), "Relieving Letter — Emp e1");
    EXPECT_EQ(letters[0].data.at("category"), "relieving");
    EXPECT_EQ(letters[0].data.at("meta"), (Json {{"autoIssued", true}}));
    const Json relieving = doc(QStringLiteral("hr_employees/e1"))->at("relievingChecklist");
    EXPECT_EQ(relieving.at("relievingLetterIssued"), true);
    EXPECT_EQ(relieving.at("assetsReturned"), false);

    // The checklist is rebuilt from the stored one, in which just the letter is ticked, so
    // approval has to be refused.
    Checklist exit = relievingChecklistKeys().fromMap(relieving);
    EXPECT_FALSE(wait(repo->updateRelievingChecklist(QStringLiteral("u-actor"), exit, QStringLiteral("e1"), true)).has_value());
    for (const QString &key : relievingChecklistKeys().all) {
        exit.set(key, true);
    }
    ASSERT_TRUE(wait(repo->updateRelievingChecklist(QStringLiteral("u-actor"), exit, QStringLiteral("e1"), true)).has_value());
    const Json left = doc(QStringLiteral("hr_employees/e1")).value();
    // Approving the complete checklist sets the status to resigned and records who approved it.
    // The resignation date is written as a timestamp, although the caller passed none.
    EXPECT_EQ(left.at("status"), "resigned");
    EXPECT_EQ(left.at("relievingApprovedBy"), "u-actor");
    EXPECT_TRUE(platform::cloud::asTimestamp(left.at("resignationDate")).has_value());
}

// Both checklist methods accept the checklist as it was opened and use it to find out what this
// desk changed. That change is applied to the stored checklist, so items ticked elsewhere in the
// meantime survive.
TEST_F(HrRepositoryTest, EveryChecklistWriterFromAnOlderCopyKeepsAnotherDesksTicks)
{
    // Describes one way of saving a checklist, so that the same scenario runs for both. A further
    // method that saves a checklist can be covered by adding a row.
    struct Writer
    {
        const char *name;
        const ChecklistKeys &keys;
        const char *field;
        // Ticks `key` on the checklist the dialog opened.
        std::function<QCoro::Task<Result<void>>(HrRepository &, Checklist opened, QString key)> tick;
    };
    // The two functions edit a copy and pass the untouched opened checklist last. Without it the
    // repository could not tell an item this desk left alone from one it cleared.
    const std::vector<Writer> writers {
        {"joining", joiningChecklistKeys(), "joiningChecklist",
         [](HrRepository &r, Checklist opened, QString key) {
             Checklist edited = opened;
             edited.set(key, true);
             return r.updateJoiningChecklist(edited, QStringLiteral("e1"), false, opened);
         }},
        {"relieving", relievingChecklistKeys(), "relievingChecklist",
         [](HrRepository &r, Checklist opened, QString key) {
             Checklist edited = opened;
             edited.set(key, true);
             return r.updateRelievingChecklist(QStringLiteral("u-actor"), edited, QStringLiteral("e1"), false, opened);
         }},
    };
    for (const Writer &writer : writers) {
        // The employee is seeded again for each row, so the second one does not start from ticks
        // left by the first.
        putEmployee(QStringLiteral("e1"));
        const Checklist opened = writer.keys.empty();
        // Another desk ticks the first item after this desk's dialog opened; this desk ticks the second.
        ASSERT_TRUE(wait(writer.tick(*repo, opened, writer.keys.all[0])).has_value()) << writer.name;
        // This save starts from the same empty checklist as the one before, so its copy still has
        // the first item as false. Storing that copy whole would clear the tick just made.
        const auto saved = wait(writer.tick(*repo, opened, writer.keys.all[1]));
        ASSERT_TRUE(saved.has_value()) << writer.name << ": " << saved.error().message().toStdString();
        const Json stored = doc(QStringLiteral("hr_employees/e1"))->at(writer.field);
        EXPECT_EQ(stored.at(writer.keys.all[0].toStdString()), true) << writer.name;
        EXPECT_EQ(stored.at(writer.keys.all[1].toStdString()), true) << writer.name;
        // The third item was ticked by nobody and has to stay false, which rules out a merge that
        // ticks too much.
        EXPECT_EQ(stored.at(writer.keys.all[2].toStdString()), false) << writer.name;
    }

    // The relieving letter ticks its item on the checklist as stored.
    Checklist exit = relievingChecklistKeys().empty();
    // One item is ticked before the letter is issued, to show that issuing adds its own tick and
    // keeps this one.
    exit.set(QStringLiteral("assetsReturned"), true);
    ASSERT_TRUE(wait(repo->updateRelievingChecklist(QStringLiteral("u-actor"), exit, QStringLiteral("e1"), false,
                                                    relievingChecklistKeys().empty()))
                    .has_value());
    ASSERT_TRUE(wait(repo->issueRelievingDocument(QStringLiteral("e1"), QStringLiteral("Emp e1"), QStringLiteral("s1"))).has_value());
    const Json relieving = doc(QStringLiteral("hr_employees/e1"))->at("relievingChecklist");
    EXPECT_EQ(relieving.at("assetsReturned"), true);
    EXPECT_EQ(relieving.at("relievingLetterIssued"), true);
}

// Employees and leads follow the same rule: the caller passes the status it saw as the last
// argument, and a move is refused when the stored status has changed to something else since then.
TEST_F(HrRepositoryTest, AStatusMovedOnElsewhereIsKeptAndTheMoveFromAnOlderCopyRefused)
{
    // An employee terminated on another desk is not resigned (nor made active) from a list that showed them active.
    putEmployee(QStringLiteral("e1"));
    ASSERT_TRUE(wait(repo->updateEmployeeStatus(QStringLiteral("e1"), EmployeeStatus::terminated, std::nullopt,
                                                EmployeeStatus::active))
                    .has_value());
    for (const EmployeeStatus move : {EmployeeStatus::resigned, EmployeeStatus::active}) {
        // A date is passed along with the move. The check below that no resignationDate exists
        // shows that a refused move does not store a part of it.
        const auto refused = wait(repo->updateEmployeeStatus(QStringLiteral("e1"), move, clock->now(), EmployeeStatus::active));
        ASSERT_FALSE(refused.has_value()) << employeeStatusName(move).toStdString();
        EXPECT_TRUE(refused.error().message().contains(QStringLiteral("Status is now \"terminated\" there")))
            << refused.error().message().toStdString();
    }
    EXPECT_EQ(doc(QStringLiteral("hr_employees/e1"))->at("status"), "terminated");
    EXPECT_FALSE(doc(QStringLiteral("hr_employees/e1"))->contains("resignationDate"));
    // The same move made on both desks is no clash; a move from the status as stored goes through.
    EXPECT_TRUE(wait(repo->updateEmployeeStatus(QStringLiteral("e1"), EmployeeStatus::terminated, std::nullopt,
                                                EmployeeStatus::active))
                    .has_value());
    EXPECT_TRUE(wait(repo->updateEmployeeStatus(QStringLiteral("e1"), EmployeeStatus::active, std::nullopt,
                                                EmployeeStatus::terminated))
                    .has_value());
    EXPECT_EQ(doc(QStringLiteral("hr_employees/e1"))->at("status"), "active");

    // A lead another desk moved on keeps that stage and its note.
    CrmLead lead;
    lead.schoolId = QStringLiteral("s1");
    lead.parentName = QStringLiteral("Meera Shah");
    lead.phone = QStringLiteral("9876500001");
    const auto leadId = wait(repo->saveLead(lead));
    ASSERT_TRUE(leadId.has_value()) << leadId.error().message().toStdString();
    // The note goes in with the status in one call, so a refused move must leave out its note as
    // well.
    ASSERT_TRUE(wait(repo->updateLeadStatus(*leadId, LeadStatus::counselling, QStringLiteral("Visited"), LeadStatus::newLead))
                    .has_value());
    const auto stale = wait(repo->updateLeadStatus(*leadId, LeadStatus::lost, QStringLiteral("No answer"), LeadStatus::newLead));
    ASSERT_FALSE(stale.has_value());
    EXPECT_TRUE(stale.error().message().contains(QStringLiteral("Another desk changed this lead"))) << stale.error().message().toStdString();
    const Json stored = doc(QStringLiteral("hr_crm_leads/") + *leadId).value();
    EXPECT_EQ(stored.at("status"), leadStatusName(LeadStatus::counselling).toStdString());
    // The notes are searched as text, which keeps the test independent of how a single note is
    // laid out.
    EXPECT_TRUE(stored.at("notes").dump().find("Visited") != std::string::npos);
    EXPECT_TRUE(stored.at("notes").dump().find("No answer") == std::string::npos);
    ASSERT_TRUE(wait(repo->updateLeadStatus(*leadId, LeadStatus::offer, QStringLiteral("Offer"), LeadStatus::counselling))
                    .has_value());
    EXPECT_EQ(doc(QStringLiteral("hr_crm_leads/") + *leadId)->at("status"), leadStatusName(LeadStatus::offer).toStdString());

    // Creations only: a save under a stored record's id is refused and writes nothing.
    lead.id = *leadId;
    // The record in hand still has the status from before the moves. Writing it over the stored
    // lead would take the lead back to the beginning, so the stored status is checked once more.
    EXPECT_EQ(wait(repo->saveLead(lead)).error().message(), "Lead already exists");
    EXPECT_EQ(doc(QStringLiteral("hr_crm_leads/") + *leadId)->at("status"), leadStatusName(LeadStatus::offer).toStdString());
}

// Goes through the reasons for a refusal one by one: a record of another school, another or no
// school id, a missing permission and nobody signed in. Afterwards the stored data and the audit
// log have to be untouched.
TEST_F(HrRepositoryTest, RefusedCallsWriteNothing)
{
    // The records of both schools are seeded directly and leave no audit entry, so the empty log
    // further down speaks for the refused calls alone.
    putEmployee(QStringLiteral("ours"));
    putEmployee(QStringLiteral("theirs"), QStringLiteral("s2"));
    putDoc(QStringLiteral("hr_documents/theirs"), Json {{"schoolId", "s2"}, {"title", "T"}, {"verified", false}});
    putDoc(QStringLiteral("hr_documents/ours"), Json {{"schoolId", "s1"}, {"title", "O"}, {"verified", false}});

    // Another school's records, by id.
    EXPECT_FALSE(wait(repo->getEmployee(QStringLiteral("theirs"))).has_value());
    // The same call for an employee of the own school succeeds, which shows that the refusal above
    // is about the school and not about the right to read.
    EXPECT_TRUE(wait(repo->getEmployee(QStringLiteral("ours"))).has_value());
    EXPECT_EQ(wait(repo->updateEmployeeStatus(QStringLiteral("theirs"), EmployeeStatus::terminated)).error().message(),
              kHrEmployeeNotFound);
    EXPECT_EQ(wait(repo->linkTeacher(QStringLiteral("theirs"), QStringLiteral("t1"))).error().message(), kHrEmployeeNotFound);
    EXPECT_EQ(wait(repo->verifyDocument(QStringLiteral("theirs"), QStringLiteral("u-actor"))).error().message(),
              "Document not found");
    HrEmployee takeover = employee(QStringLiteral("X"), QStringLiteral("X"));
    // Saving a new employee under an id of the other school could replace that record. The answer
    // is that the employee was not found, not that it already exists.
    takeover.id = QStringLiteral("theirs");
    EXPECT_EQ(wait(repo->saveEmployee(takeover)).error().message(), kHrEmployeeNotFound);
    EXPECT_EQ(doc(QStringLiteral("hr_employees/theirs"))->at("status"), "active");
    EXPECT_EQ(doc(QStringLiteral("hr_employees/theirs"))->at("firstName"), "Emp theirs");
    EXPECT_EQ(doc(QStringLiteral("hr_documents/theirs"))->at("verified"), false);
    // Another school's or no school's records, by school id.
    EXPECT_FALSE(wait(repo->saveEmployee(employee(QStringLiteral("E9"), QStringLiteral("Nine"), QStringLiteral("s2")))).has_value());
    EXPECT_EQ(wait(repo->saveEmployee(employee(QStringLiteral("E9"), QStringLiteral("Nine"), QString()))).error().message(),
              "No school selected");
    EXPECT_FALSE(wait(repo->analytics(QStringLiteral("s2"))).has_value());
    EXPECT_FALSE(wait(repo->analytics(QString())).has_value());

    // A receptionist holds none of the HR permissions; nobody signed in is refused too.
    currentActor = hrActor(auth::UserRole::receptionist);
    const auto refused = wait(repo->verifyDocument(QStringLiteral("ours"), QStringLiteral("u-actor")));
    EXPECT_EQ(refused.error().message(), "permission-denied: hrDocumentsManage is required");
    EXPECT_EQ(wait(repo->saveEmployee(employee(QStringLiteral("E5"), QStringLiteral("Five")))).error().message(),
              "permission-denied: hrManage is required");
    HrDepartment department;
    department.schoolId = QStringLiteral("s1");
    department.name = QStringLiteral("Arts");
    EXPECT_EQ(wait(repo->saveDepartment(department)).error().message(), "permission-denied: departmentManage is required");
    EXPECT_EQ(wait(repo->issueRelievingDocument(QStringLiteral("ours"), QStringLiteral("O"), QStringLiteral("s1"))).error().message(),
              "permission-denied: hrManage is required");
    // An empty actor means that nobody is signed in, which has a message of its own, and reading
    // is refused as well.
    currentActor.reset();
    EXPECT_EQ(wait(repo->linkStaff(QStringLiteral("ours"), QStringLiteral("st1"))).error().message(),
              "permission-denied: nobody is signed in");
    EXPECT_FALSE(wait(repo->getEmployee(QStringLiteral("ours"))).has_value());
    EXPECT_EQ(doc(QStringLiteral("hr_documents/ours"))->at("verified"), false);
    EXPECT_TRUE(docs("hr_departments").empty());
    EXPECT_TRUE(auditActions().isEmpty());

    // The HR manager is allowed.
    currentActor = hrActor(auth::UserRole::hrManager);
    ASSERT_TRUE(wait(repo->verifyDocument(QStringLiteral("ours"), QStringLiteral("u-actor"))).has_value());
    EXPECT_EQ(doc(QStringLiteral("hr_documents/ours"))->at("verifiedBy"), "u-actor");
    EXPECT_TRUE(wait(repo->saveDepartment(department)).has_value());
}

// The figures have to cover all records of the school, however many there are, and a read that
// fails must come back as an error and not as a zero.
TEST_F(HrRepositoryTest, AnalyticsCountPastFiveHundredAndReportAFailedRead)
{
    platform::WriteBatch first;
    platform::WriteBatch second;
    for (int i = 0; i < 520; ++i) {
        // The 520 employees are written in two commits, 400 in the first and 120 in the second.
        auto &batch = i < 400 ? first : second;
        batch.set(QStringLiteral("hr_employees/e%1").arg(i),
                  Json {{"schoolId", "s1"}, {"status", i % 26 == 0 ? "resigned" : "active"}});
    }
    ASSERT_TRUE(wait(embedded->commit(first)).has_value());
    ASSERT_TRUE(wait(embedded->commit(second)).has_value());
    putDoc(QStringLiteral("hr_employees/far"), Json {{"schoolId", "s2"}, {"status", "active"}});
    putDoc(QStringLiteral("hr_leave_requests/r1"), Json {{"schoolId", "s1"}, {"status", "pending"}});
    putDoc(QStringLiteral("hr_leave_requests/r2"), Json {{"schoolId", "s1"}, {"status", "approved"}});
    // The employee of the other school is not counted, and of the two leave requests just the
    // pending one is. With no leads the conversion rate is 0.0, so there is no division by zero to
    // trip over.
    EXPECT_EQ(wait(repo->analytics(QStringLiteral("s1"))), (HrAnalytics {520, 500, 1, 0, 0, 0.0}));
    int lead = 0;
    for (const char *status : {"converted", "lost", "contacted", "converted"}) {
        putDoc(QStringLiteral("hr_crm_leads/l%1").arg(++lead), Json {{"schoolId", "s1"}, {"status", status}});
    }
    const auto figures = wait(repo->analytics(QStringLiteral("s1")));
    ASSERT_TRUE(figures.has_value());
    EXPECT_EQ(figures->leads, 4);
    EXPECT_EQ(figures->convertedLeads, 2);
    // The rate is a percentage: 2 converted leads out of 4 give 50.0.
    EXPECT_EQ(figures->conversionRate, 50.0);

    // From here on the store cannot be reached, although it still holds the records that were
    // counted a moment ago.
    cloud->setUnreachable(true);
    const auto down = wait(repo->analytics(QStringLiteral("s1")));
    ASSERT_FALSE(down.has_value());
    EXPECT_TRUE(down.error().message().startsWith(QStringLiteral("unavailable")));
}

} // namespace
} // namespace veltra::hr
