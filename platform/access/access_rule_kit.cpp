// The building blocks of the access table and the lookup of rules by path.
#include "veltra/platform/access_rules.h"

#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

namespace veltra::platform {

namespace {

bool accessKitSegmentsMatch(const QStringList &pattern, const QStringList &key)
{
    if (pattern.size() != key.size()) {
        return false;
    }
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != QLatin1String("*") && pattern[i] != key[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

QString AccessRequest::segment(int index) const
{
    const QStringList parts = path.split(QLatin1Char('/'));
    return index >= 0 && index < parts.size() ? parts[index] : QString();
}

QString AccessRequest::documentId() const
{
    return documentpath::isDocumentPath(path) ? documentpath::documentId(path) : QString();
}

QString AccessRequest::storedText(const char *name) const
{
    return rules::text(stored, name);
}

QString AccessRequest::incomingText(const char *name) const
{
    return rules::text(incoming, name);
}

AccessRules::AccessRules(std::vector<AccessRule> collections, std::vector<StorageRule> storage)
    : m_collections(std::move(collections))
    , m_storage(std::move(storage))
{
}

QString AccessRules::collectionKey(const QString &path)
{
    QStringList parts = path.split(QLatin1Char('/'));
    if (parts.size() % 2 == 0) {
        parts.removeLast();
    }
    for (qsizetype i = 1; i < parts.size(); i += 2) {
        parts[i] = QStringLiteral("*");
    }
    return parts.join(QLatin1Char('/'));
}

const AccessRule *AccessRules::find(const QString &path) const
{
    const QStringList key = collectionKey(path).split(QLatin1Char('/'));
    for (const AccessRule &rule : m_collections) {
        if (accessKitSegmentsMatch(rule.collection.split(QLatin1Char('/')), key)) {
            return &rule;
        }
    }
    return nullptr;
}

const StorageRule *AccessRules::findStorage(const QString &objectPath) const
{
    const QString area = objectPath.section(QLatin1Char('/'), 0, 0);
    for (const StorageRule &rule : m_storage) {
        if (rule.area == area) {
            return &rule;
        }
    }
    return nullptr;
}

bool AccessRules::maySubscribe(const AccessSubject &subject, const QString &topic)
{
    if (!subject.signedIn()) {
        return false;
    }
    if (subject.isOperator()) {
        return true;
    }
    if (topic == QLatin1String("all_users")) {
        return true;
    }
    if (topic.startsWith(QLatin1String("role_"))) {
        return !subject.role.isEmpty() && topic == QLatin1String("role_") + subject.role;
    }
    // "<prefix>_<school id>" and "<prefix>_<school id>_<role>": only the caller's school and role.
    const QString school = subject.effectiveSchool();
    if (school.isEmpty() || !subject.approved) {
        return false;
    }
    for (const QString &ending : {QLatin1Char('_') + school, QLatin1Char('_') + school + QLatin1Char('_') + subject.role}) {
        if (topic.endsWith(ending) && topic.size() > ending.size()) {
            return true;
        }
    }
    return false;
}

namespace rules {

const Json *field(const Json *document, const char *name)
{
    if (!document || !document->is_object()) {
        return nullptr;
    }
    const auto it = document->find(name);
    return it == document->end() ? nullptr : &*it;
}

QString text(const Json *document, const char *name)
{
    const Json *value = field(document, name);
    return value && value->is_string() ? QString::fromStdString(value->get<std::string>()).trimmed() : QString();
}

bool sameFields(const Json *before, const Json *after, std::initializer_list<const char *> fields)
{
    for (const char *name : fields) {
        const Json *a = field(before, name);
        const Json *b = field(after, name);
        if (bool(a) != bool(b) || (a && *a != *b)) {
            return false;
        }
    }
    return true;
}

AccessPredicate anyone()
{
    return [](const AccessRequest &) { return true; };
}

AccessPredicate nobody()
{
    return [](const AccessRequest &) { return false; };
}

AccessPredicate signedIn()
{
    return [](const AccessRequest &r) { return r.subject.signedIn(); };
}

AccessPredicate operatorOnly()
{
    return [](const AccessRequest &r) { return r.subject.isOperator(); };
}

namespace {

// Shared by the school-owned predicates: `schoolOf` names the school of a document.
bool kitSchoolAllows(const AccessRequest &r, const QString &roles,
                     const std::function<QString(const Json *)> &schoolOf)
{
    const AccessSubject &s = r.subject;
    if (!s.signedIn()) {
        return false;
    }
    if (!s.isOperator() && !s.hasAnyRole(roles)) {
        return false;
    }
    if (!r.stored && !r.incoming) {
        // A missing document: its absence is all that is learnt, and only by someone working in a school.
        const QString school = schoolOf(nullptr);
        return school.isEmpty() ? (s.isOperator() || (s.approved && !s.effectiveSchool().isEmpty()))
                                : s.actsFor(school);
    }
    for (const Json *doc : {r.stored, r.incoming}) {
        if (doc && !s.actsFor(schoolOf(doc))) {
            return false;
        }
    }
    return true;
}

} // namespace

AccessPredicate schoolMember(const QString &roles)
{
    return [roles](const AccessRequest &r) {
        return kitSchoolAllows(r, roles, [](const Json *doc) { return text(doc, "schoolId"); });
    };
}

AccessPredicate schoolKeyed(const QString &roles)
{
    return [roles](const AccessRequest &r) {
        const QString id = r.documentId();
        return kitSchoolAllows(r, roles, [id](const Json *) { return id; });
    };
}

AccessPredicate filtersOwnSchool()
{
    return [](const AccessRequest &r) {
        const AccessSubject &s = r.subject;
        if (!r.query || !s.signedIn()) {
            return false;
        }
        if (s.isOperator() && !s.previewSchoolId) {
            return true;
        }
        const QString school = s.effectiveSchool();
        if (school.isEmpty() || !s.actsFor(school)) {
            return false;
        }
        const std::string wanted = school.toStdString();
        for (const FieldFilter &filter : r.query->filters()) {
            if (filter.field != QLatin1String("schoolId")) {
                continue;
            }
            if (filter.op == FilterOp::Equal && filter.value.is_string() && filter.value.get<std::string>() == wanted) {
                return true;
            }
            if (filter.op == FilterOp::In && filter.value.is_array() && !filter.value.empty()) {
                bool all = true;
                for (const Json &value : filter.value) {
                    all = all && value.is_string() && value.get<std::string>() == wanted;
                }
                if (all) {
                    return true;
                }
            }
        }
        return false;
    };
}

AccessRule schoolOwned(const QString &collection, const QString &writers)
{
    return AccessRule {collection, schoolMember(), filtersOwnSchool(), schoolMember(writers), {}};
}

AccessRule schoolDocument(const QString &collection, const QString &writers)
{
    return AccessRule {collection, schoolKeyed(), {}, schoolKeyed(writers), {}};
}

} // namespace rules

} // namespace veltra::platform
