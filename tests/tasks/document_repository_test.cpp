// The document catalogue on the embedded back end and its file storage, behind the access rules: uploads
// with safe names, the school's list, favourites, deletes, refusals, and the "documents" rule per role.
#include "features/documents/data/document_repository.h"
#include "tasks_test_support.h"
#include "veltra/platform/authorized_services.h"
#include "veltra/platform/file_storage.h"

#include <QDir>
#include <QDirIterator>
#include <QUuid>

using namespace veltra;
using namespace veltra::documents;

namespace {

// The roles that DocumentsByRole goes through. Each text is used for signing in and, with u_ in
// front, as the user id, so the spelling has to match what signInRole() expects.
const char *const kDocumentRoles[] = {"superadmin", "schooladmin",      "campusadmin",      "principal", "viceprincipal",
                              "teacher",    "classteacher",     "accountant",       "librarian", "receptionist",
                              "transportmanager", "inventorymanager", "hrmanager", "parent",    "student"};

// States the expected administrators separately from the access rules, so a change to the rules
// makes the role test fail instead of quietly changing what it expects.
bool documentAdmin(const QString &role)
{
    return QStringList {QStringLiteral("superadmin"), QStringLiteral("schooladmin"), QStringLiteral("campusadmin"),
                        QStringLiteral("principal"), QStringLiteral("viceprincipal")}
        .contains(role);
}

// Fixture holding two views of one storage: files reaches it directly, for preparing and
// inspecting, and checkedFiles goes through the access rules, as the repository does.
class DocumentRepositoryTest : public test::TasksTest
{
protected:
    void SetUp() override
    {
        TasksTest::SetUp();
        root = QDir(test::veltraHome()).filePath(
            QStringLiteral("storage-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces)));
        // The root is unique to each test, so the scan in storedFiles() finds only what that test
        // has stored.
        files = std::make_shared<platform::EmbeddedFileStorage>(root);
        checkedFiles = std::make_shared<platform::AuthorizedFileStorage>(files, access, nullptr, raw);
        repo = repository(QStringLiteral("S1"));
    }

    // Builds a repository for any school over the same back end and storage. An empty name stands
    // for a user who has no school.
    std::shared_ptr<DocumentRepository> repository(const QString &school)
    {
        return std::make_shared<DocumentRepository>(writes, checkedFiles, school);
    }

    // A valid upload unless the test changes something. The default content is 12 bytes long, the
    // size the first test expects. A test that signs in another role passes that role's uid, since
    // the rules compare the uploader with the signed-in user.
    static DocumentUpload upload(const QString &fileName, QByteArray bytes = QByteArray("%PDF-1.4 one"),
                                 const QString &uploader = QStringLiteral("u_schooladmin"))
    {
        DocumentUpload u;
        u.bytes = std::move(bytes);
        u.category = QStringLiteral("Certificate");
        u.contentType = QStringLiteral("application/pdf");
        u.fileName = fileName;
        u.title = QStringLiteral("Fire NOC");
        u.uploadedBy = uploader;
        return u;
    }

    // Asks the bare storage, so a missing result means that the file is absent and not that access
    // was refused.
    bool storedFileExists(const QString &path) { return wait(files->getMetadata(path)).has_value(); }

    // Every file kept on disk under the storage's root.
    QStringList storedFiles() const
    {
        // Walks the disk instead of asking for known paths, so that files left behind under
        // unexpected names are found too.
        QStringList out;
        QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            out.append(it.next());
        }
        return out;
    }

    QString root;
    std::shared_ptr<platform::EmbeddedFileStorage> files;
    std::shared_ptr<platform::AuthorizedFileStorage> checkedFiles;
    std::shared_ptr<DocumentRepository> repo;
};

// Follows one upload through the returned record, the stored file and the catalogue entry, then
// reads it back through the repository.
TEST_F(DocumentRepositoryTest, UploadStoresTheFileUnderItsSafeNameAndCataloguesIt)
{
    DocumentUpload u = upload(QStringLiteral("my file (1).pdf"));
    u.documentKind = QStringLiteral("BirthCertificate");
    u.ownerId = QStringLiteral("st1");
    const auto made = wait(repo->uploadDocument(u));
    ASSERT_TRUE(made.has_value()) << made.error().message().toStdString();
    EXPECT_EQ(made->fileType, QStringLiteral("PDF"));
    EXPECT_EQ(made->sizeBytes, 12);
    // The path is made of the school, the new entry's id and the safe file name. Having the id in
    // it keeps two uploads of the same name apart.
    EXPECT_EQ(*made->storagePath, QStringLiteral("documents/S1/") + made->id + QStringLiteral("/my_file__1_.pdf"));
    EXPECT_TRUE(storedFileExists(*made->storagePath));
    const auto entry = doc(QStringLiteral("documents/") + made->id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->at("schoolId"), "S1");
    EXPECT_EQ(entry->at("title"), "Fire NOC");
    EXPECT_EQ(entry->at("category"), "Certificate");
    EXPECT_EQ(entry->at("uploadedBy"), "u_schooladmin");
    EXPECT_EQ(entry->at("isFavorite"), false);
    EXPECT_EQ(entry->at("ownerId"), "st1");
    EXPECT_EQ(entry->at("documentKind"), "BirthCertificate");
    // This field holds the same path as the stored file.
    EXPECT_EQ(entry->at("cloudinaryPublicId"), made->storagePath->toStdString());
    const auto read = wait(repo->getDocumentById(made->id));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->title, QStringLiteral("Fire NOC"));
    EXPECT_EQ(read->downloadUrl, made->downloadUrl);
    // Without an owner or kind, neither is written.
    const auto plain = wait(repo->uploadDocument(upload(QStringLiteral("notes.txt"))));
    ASSERT_TRUE(plain.has_value());
    const auto plainEntry = doc(QStringLiteral("documents/") + plain->id);
    EXPECT_FALSE(plainEntry->contains("ownerId"));
    EXPECT_FALSE(plainEntry->contains("documentKind"));
    // The upload still claims to be a PDF by its content type, so this shows that the file type
    // follows the name.
    EXPECT_EQ(plainEntry->at("fileType"), "File");
}

// The older entry is put in first, so an unsorted list would fail. The other school's entry is the
// newest of all and would come out on top if it were let in.
TEST_F(DocumentRepositoryTest, TheListHoldsOnlyTheSchoolsDocumentsNewestFirst)
{
    put(QStringLiteral("documents/old"), Json {{"schoolId", "S1"}, {"title", "Old"}, {"uploadedAt", "2026-01-01T09:00:00Z"}});
    put(QStringLiteral("documents/new"), Json {{"schoolId", "S1"}, {"title", "New"}, {"uploadedAt", "2026-06-01T09:00:00Z"}});
    put(QStringLiteral("documents/other"), Json {{"schoolId", "S2"}, {"title", "Theirs"}, {"uploadedAt", "2026-07-01T09:00:00Z"}});
    const auto listed = wait(repo->getDocuments());
    ASSERT_TRUE(listed.has_value());
    // The size has to be certain before the entries are read by position.
    ASSERT_EQ(listed->size(), 2);
    EXPECT_EQ(listed->at(0).title, QStringLiteral("New"));
    EXPECT_EQ(listed->at(1).title, QStringLiteral("Old"));
    // Another school's entry is not found, even by its id.
    const auto theirs = wait(repo->getDocumentById(QStringLiteral("other")));
    ASSERT_FALSE(theirs.has_value());
    // The answer is the same as for an entry that does not exist, so it does not tell the caller
    // that the id is in use elsewhere.
    EXPECT_EQ(theirs.error().message(), kDocumentNotFound);
}

// Having no school is an empty list when reading but an error when uploading.
TEST_F(DocumentRepositoryTest, WithoutASchoolNothingIsListedOrUploaded)
{
    put(QStringLiteral("documents/a"), Json {{"schoolId", "S1"}, {"title", "A"}});
    // A superadmin may read and write in each school, so the empty list and the refusal come from
    // the missing school and not from the access rules.
    signInRole(QStringLiteral("superadmin"));
    const auto none = repository(QString());
    const auto listed = wait(none->getDocuments());
    ASSERT_TRUE(listed.has_value());
    EXPECT_TRUE(listed->isEmpty());
    const auto refused = wait(none->uploadDocument(upload(QStringLiteral("a.pdf"), QByteArray("x"), QStringLiteral("u_superadmin"))));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), kDocumentsNeedSchool);
    // The search goes by uploader because an entry written by mistake might carry any school, or
    // none.
    EXPECT_TRUE(docsWhere(QStringLiteral("documents"), "uploadedBy", "u_superadmin").empty());
}

TEST_F(DocumentRepositoryTest, FavouriteToggledTwiceReturnsToItsFirstState)
{
    // The entry has no isFavorite field. That counts as not being a favourite, so the first toggle
    // gives true.
    put(QStringLiteral("documents/d1"), Json {{"schoolId", "S1"}, {"title", "A"}});
    ASSERT_TRUE(wait(repo->toggleFavorite(QStringLiteral("d1"))).has_value());
    EXPECT_EQ(doc(QStringLiteral("documents/d1"))->at("isFavorite"), true);
    ASSERT_TRUE(wait(repo->toggleFavorite(QStringLiteral("d1"))).has_value());
    EXPECT_EQ(doc(QStringLiteral("documents/d1"))->at("isFavorite"), false);
    // Toggling changes one field and must leave the others in place.
    EXPECT_EQ(doc(QStringLiteral("documents/d1"))->at("title"), "A");
    // An unknown id, an empty one, and one that would lead out of the documents collection to a
    // user's record all get the same answer.
    for (const char *missing : {"nope", "", "../users/u1"}) {
        const auto failed = wait(repo->toggleFavorite(QString::fromLatin1(missing)));
        ASSERT_FALSE(failed.has_value()) << missing;
        EXPECT_EQ(failed.error().message(), kDocumentNotFound) << missing;
    }
}

// The file has to go together with its entry, and a second delete reports that nothing was found
// instead of succeeding again.
TEST_F(DocumentRepositoryTest, DeleteRemovesTheEntryAndItsStoredFile)
{
    const auto made = wait(repo->uploadDocument(upload(QStringLiteral("policy.pdf"))));
    ASSERT_TRUE(made.has_value());
    ASSERT_TRUE(wait(repo->deleteDocument(made->id)).has_value());
    EXPECT_FALSE(doc(QStringLiteral("documents/") + made->id));
    EXPECT_FALSE(storedFileExists(*made->storagePath));
    const auto again = wait(repo->deleteDocument(made->id));
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message(), kDocumentNotFound);
}

// Checks both ends of the allowed size: no bytes at all and one byte over the limit are refused,
// while the limit itself is accepted.
TEST_F(DocumentRepositoryTest, RefusedUploadsWriteNothing)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        const char *message;
    };
    const Case cases[] = {
        {"empty.pdf", QByteArray(), "Empty file"},
        {"big.pdf", QByteArray(int(kMaxDocumentBytes) + 1, 'x'), "File too large. Maximum is 10MB."},
    };
    for (const Case &c : cases) {
        const auto refused = wait(repo->uploadDocument(upload(QString::fromLatin1(c.name), c.bytes)));
        ASSERT_FALSE(refused.has_value()) << c.name;
        EXPECT_EQ(refused.error().message(), QString::fromLatin1(c.message)) << c.name;
    }
    // Exactly 10 MB is accepted.
    EXPECT_TRUE(wait(repo->uploadDocument(upload(QStringLiteral("max.pdf"), QByteArray(int(kMaxDocumentBytes), 'x')))).has_value());
    // The single entry is the one of exactly 10 MB, so neither refused upload left a record.
    EXPECT_EQ(docsWhere(QStringLiteral("documents"), "schoolId", "S1").size(), 1u);
}

// An upload touches two places, the storage and the catalogue. If the catalogue entry cannot be
// written, no file may remain that no entry points to.
TEST_F(DocumentRepositoryTest, AFailedCatalogueWriteLeavesNoStoredFile)
{
    writes->failWrites = true;
    const auto failed = wait(repo->uploadDocument(upload(QStringLiteral("a.pdf"))));
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().message().contains(QStringLiteral("write refused by the test")));
    writes->failWrites = false;
    EXPECT_TRUE(docsWhere(QStringLiteral("documents"), "schoolId", "S1").empty());
    // A failed upload returns no id from which the path could be built, so the whole storage
    // folder is searched for PDFs.
    EXPECT_TRUE(storedFiles().filter(QStringLiteral(".pdf")).isEmpty()) << storedFiles().join(QLatin1Char(' ')).toStdString();
}

// Tries each role in its own school and in another one. A teacher is a member of S1 without being
// an administrator there, a principal is both in S1 and neither in S2, and a superadmin counts as
// both everywhere.
TEST_F(DocumentRepositoryTest, DocumentsByRole)
{
    // A change of an existing entry names the version the back end holds, as every writer of one does.
    const auto changed = [this](const QString &path, Json fields) {
        // The version is read past the access rules, so a role that may not read the entry still
        // sends a proper update, and a failure then means that the update was refused. If there is
        // no entry or no version, null is sent.
        const auto held = wait(raw->get(path));
        platform::WriteBatch batch;
        batch.write(platform::WriteOperation {
            platform::WriteOperation::Kind::Update, path, std::move(fields), false,
            platform::WritePrecondition {true, QStringLiteral("syncRevision"),
                                         held && held->exists ? held->data.value("syncRevision", Json()) : Json()}});
        return wait(store->commit(std::move(batch))).has_value();
    };
    for (const char *roleText : kDocumentRoles) {
        const QString role = QString::fromLatin1(roleText);
        signInRole(role);
        const QString uid = QStringLiteral("u_") + role;
        for (const bool own : {true, false}) {
            const QString school = own ? QStringLiteral("S1") : QStringLiteral("S2");
            const bool isOperator = role == QLatin1String("superadmin");
            const bool member = isOperator || own;
            const bool admin = isOperator || (own && documentAdmin(role));
            const std::string where = role.toStdString() + (own ? " own" : " other");
            const QString theirs = QStringLiteral("documents/x_") + role + school;
            // Written under someone else's name, so that being the uploader cannot explain any
            // access granted to this entry.
            put(theirs, Json {{"schoolId", school.toStdString()}, {"title", "T"}, {"uploadedBy", "someone"}});
            EXPECT_EQ(wait(store->get(theirs)).has_value(), member) << where;
            // For a user outside the school the whole query is refused. An empty but successful
            // result would not pass.
            const auto found = wait(store->runQuery(
                platform::Query(QStringLiteral("documents")).whereEqualTo(QStringLiteral("schoolId"), school.toStdString())));
            EXPECT_EQ(found.has_value(), member) << where;
            // A member catalogues under their own uid, never under another's.
            const QString mine = QStringLiteral("documents/m_") + role + school;
            EXPECT_EQ(wait(store->set(mine, Json {{"schoolId", school.toStdString()}, {"title", "M"}, {"uploadedBy", uid.toStdString()}}))
                          .has_value(),
                      member)
                << where;
            // Only administrators may enter a document under another person's uid.
            EXPECT_EQ(wait(store->set(QStringLiteral("documents/f_") + role + school,
                                      Json {{"schoolId", school.toStdString()}, {"title", "F"}, {"uploadedBy", "someone"}}))
                          .has_value(),
                      admin)
                << where;
            if (member) {
                EXPECT_TRUE(changed(mine, Json {{"isFavorite", true}})) << where;
                // This binds only those who are not administrators: they must not be able to hand
                // their entry to another uploader. For administrators the line passes whether or
                // not the change is accepted.
                EXPECT_FALSE(changed(mine, Json {{"uploadedBy", "someone"}}) && !admin) << where;
            }
            // Someone else's entry: administrators only.
            EXPECT_EQ(changed(theirs, Json {{"isFavorite", true}}), admin) << where;
            // The removal comes after the favourite change, which needs the entry to exist.
            EXPECT_EQ(wait(store->remove(theirs)).has_value(), admin) << where;
            // The stored files: members of the school.
            const QString object = QStringLiteral("documents/") + school + QStringLiteral("/e1/") + role + QStringLiteral(".pdf");
            // No entry has the id e1, so for this file membership of the school alone decides.
            EXPECT_EQ(wait(checkedFiles->putData(object, QByteArray("x"))).has_value(), member) << where << " file write";
            // Stored directly as well, so that a refused write above does not leave the read check
            // without a file. A failure to read is then a refusal and not a missing object.
            ASSERT_TRUE(wait(files->putData(object, QByteArray("x"))).has_value());
            EXPECT_EQ(wait(checkedFiles->getDownloadUrl(object)).has_value(), member) << where << " file read";
            // A catalogued file is written and deleted as its entry is: by its uploader or an administrator.
            const auto fileOf = [&](const QString &entry) {
                // Takes the id from the entry's path: documents/x_teacherS1 in school S1 becomes
                // documents/S1/x_teacherS1/file.pdf.
                return QStringLiteral("documents/%1/%2/file.pdf").arg(school, entry.section(QLatin1Char('/'), 1));
            };
            // Administrators have already removed this entry above, so for them the check runs
            // without one. For the others it still stands, with someone else as its uploader.
            EXPECT_EQ(wait(checkedFiles->putData(fileOf(theirs), QByteArray("x"))).has_value(), admin) << where << " their file";
            // The file is put there directly for each role, so a failed delete can only come from
            // the rules.
            ASSERT_TRUE(wait(files->putData(fileOf(theirs), QByteArray("x"))).has_value());
            EXPECT_EQ(wait(checkedFiles->deleteObject(fileOf(theirs))).has_value(), admin) << where << " their file delete";
            // Outside the school the entry itself was refused earlier, and its file must be
            // refused as well.
            EXPECT_EQ(wait(checkedFiles->putData(fileOf(mine), QByteArray("x"))).has_value(), member) << where << " own file";
        }
    }
}

} // namespace
