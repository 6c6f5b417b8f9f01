/*
 * Keeps the visitor, gate pass and staff exit registers of one school, each through its own record
 * mirror that is set up with a collection, a local table and a name key. Writes turn the record
 * into JSON and hand it to the mirror, whose result goes back to the caller unchanged. Reads share
 * one template that turns the mirror's documents into typed records and leaves out those that
 * cannot be read. The three lists add to the same skip counter.
 */
#include "features/visitors/data/visitors_repository_impl.h"

#include "core/database/entity_json_codec.h"

#include <QDebug>

#include <nlohmann/json.hpp>

namespace veltra::visitors {

namespace {

// Describes one register to the mirror. The registers differ just in the arguments, so the name
// key is what maps studentName or staffName onto the common name column.
library::RecordMirrorKind visitorsKind(const QString &collection, database::LocalEntityType table, const char *entityType,
                                       const char *nameField)
{
    library::RecordMirrorKind kind;
    kind.collection = collection;
    kind.table = table;
    kind.entityType = QString::fromLatin1(entityType);
    // Copied into a string so that the lambda owns the key and does not depend on the caller's
    // pointer.
    const std::string name = nameField;
    kind.columns = [name](const Json &doc, Json &row) {
        row["name"] = doc.value(name, Json(nullptr));
        row["status"] = doc.value("status", Json(nullptr));
    };
    return kind;
}

// Takes the mirror and the counter as shared pointers by value, so a listing that is still
// suspended stays valid after the repository is destroyed. A failed listing is passed on as the
// error, with no partial records.
template<typename T>
QCoro::Task<Result<std::vector<T>>> visitorsList(std::shared_ptr<library::SchoolRecordMirror> mirror, QString schoolId,
                                                 T (*reader)(const Json &, const QString &), std::shared_ptr<int> skipped)
{
    auto docs = co_await mirror->list(schoolId);
    if (!docs) {
        co_return fail(docs.error());
    }
    std::vector<T> records;
    records.reserve(docs->size());
    for (const Json &doc : *docs) {
        const QString id = database::EntityJsonCodec::asString(doc.value("id", Json(nullptr)));
        // The try surrounds a single document, so one bad record costs only itself: of three
        // documents with a malformed second, the first and third are returned in order.
        try {
            records.push_back(reader(doc, id));
        } catch (const std::exception &error) {
            // Counts skips, not distinct documents: listing the same malformed document twice adds
            // 2.
            ++*skipped;
            qWarning().noquote() << QStringLiteral("[VisitorsRepository] skipping malformed %1 document %2: %3")
                                        .arg(mirror->kind().collection, id, QString::fromUtf8(error.what()));
        }
    }
    co_return records;
}

} // namespace

// The first two mirrors copy the collaborators and the last one takes them by move. Members are
// initialised in the order the class declares them, so m_staffExits must stay declared after the
// other two or they would receive a moved-from object.
VisitorsRepositoryImpl::VisitorsRepositoryImpl(library::RecordMirrorCollaborators collaborators, QString schoolId)
    : m_schoolId(schoolId.trimmed())
    , m_visitors(std::make_shared<library::SchoolRecordMirror>(
          collaborators, visitorsKind(kVisitorEntriesCollection, database::LocalEntityType::visitorEntry, "visitor_entry", "name")))
    , m_gatePasses(std::make_shared<library::SchoolRecordMirror>(
          collaborators, visitorsKind(kGatePassesCollection, database::LocalEntityType::gatePass, "visitor_gatepass", "studentName")))
    , m_staffExits(std::make_shared<library::SchoolRecordMirror>(
          std::move(collaborators),
          visitorsKind(kStaffExitsCollection, database::LocalEntityType::staffExit, "visitor_staffexit", "staffName")))
{
}

QCoro::Task<Result<std::vector<VisitorEntry>>> VisitorsRepositoryImpl::getVisitors()
{
    return visitorsList<VisitorEntry>(m_visitors, m_schoolId, &visitorEntryFromJson, m_skipped);
}

QCoro::Task<Result<void>> VisitorsRepositoryImpl::saveVisitor(VisitorEntry entry)
{
    // The entry is not moved, because its id and its JSON are both read from it within one call,
    // where the order of evaluation is not fixed.
    return m_visitors->save(m_schoolId, entry.id, visitorEntryToJson(entry));
}

QCoro::Task<Result<void>> VisitorsRepositoryImpl::editVisitor(VisitorEntry opened, VisitorEntry edited)
{
    // Passes the record as it was opened along with the edited one; the edited copy supplies the
    // id.
    return m_visitors->saveEdit(m_schoolId, edited.id, visitorEntryToJson(opened), visitorEntryToJson(edited),
                                QStringLiteral("visitor entry"));
}

QCoro::Task<Result<void>> VisitorsRepositoryImpl::deleteVisitor(QString id)
{
    return m_visitors->remove(m_schoolId, std::move(id));
}

QCoro::Task<Result<std::vector<GatePass>>> VisitorsRepositoryImpl::getGatePasses()
{
    return visitorsList<GatePass>(m_gatePasses, m_schoolId, &gatePassFromJson, m_skipped);
}

QCoro::Task<Result<void>> VisitorsRepositoryImpl::saveGatePass(GatePass pass)
{
    return m_gatePasses->save(m_schoolId, pass.id, gatePassToJson(pass));
}

QCoro::Task<Result<void>> VisitorsRepositoryImpl::editGatePass(GatePass opened, GatePass edited)
{
    return m_gatePasses->saveEdit(m_schoolId, edited.id, gatePassToJson(opened), gatePassToJson(edited),
                                  QStringLiteral("gate pass"));
}

QCoro::Task<Result<void>> VisitorsRepositoryImpl::deleteGatePass(QString id)
{
    return m_gatePasses->remove(m_schoolId, std::move(id));
}

QCoro::Task<Result<std::vector<StaffExit>>> VisitorsRepositoryImpl::getStaffExits()
{
    return visitorsList<StaffExit>(m_staffExits, m_schoolId, &staffExitFromJson, m_skipped);
}

QCoro::Task<Result<void>> VisitorsRepositoryImpl::saveStaffExit(StaffExit exit)
{
    return m_staffExits->save(m_schoolId, exit.id, staffExitToJson(exit));
}

QCoro::Task<Result<void>> VisitorsRepositoryImpl::editStaffExit(StaffExit opened, StaffExit edited)
{
    return m_staffExits->saveEdit(m_schoolId, edited.id, staffExitToJson(opened), staffExitToJson(edited),
                                  QStringLiteral("staff exit"));
}

QCoro::Task<Result<void>> VisitorsRepositoryImpl::deleteStaffExit(QString id)
{
    return m_staffExits->remove(m_schoolId, std::move(id));
}

} // namespace veltra::visitors
