#pragma once

// The kinds of the two-desk field-edit table, written as data. A kind's form holds a `Form`; its description
// names the two fields the table types into (and the values it types), the back end's collection of its records,
// and how its record is created, read as its screen reads it and saved as its screen saves it. formKind makes the
// table's kind of a description: one body opens, saves and shows every kind.
#include "seam/field_edit_seam.h"

#include "veltra/foundation/failure.h"
#include "veltra/foundation/money.h"

#include <nlohmann/json.hpp>

#include <QDate>

#include <qcoro/qcorotask.h>

#include <array>
#include <string>

namespace veltra::test::seam {

// A value of the back end's document as the table compares it: text, a number's digits, else the JSON.
QString editTextOf(const Json &value);

// The values the table types into a field: the n-th (1..9) distinct from the others and from the record's first.
using TypedValues = std::function<QString(int n)>;
// A phone number: `prefix` and n in two digits.
TypedValues phoneNumbers(QString prefix);
// `pattern` with n for its %1.
TypedValues numbered(QString pattern);
// `base` + `step` * n rupees.
TypedValues rupeesFrom(int base, int step);

// A field of a form the table types into: its name in the record's document, the values typed, how the form shows
// it and how typing sets it.
template<typename Form> struct FormField
{
    QString name;
    TypedValues typed;
    std::function<std::optional<QString>(const Form &)> get;
    std::function<void(Form &, const QString &value)> set;
};

// A text field the form holds in `member`.
template<typename Form> FormField<Form> textField(QString name, QString Form::*member, TypedValues typed)
{
    return {std::move(name), std::move(typed), [member](const Form &form) { return std::optional<QString>(form.*member); },
            [member](Form &form, const QString &value) { form.*member = value; }};
}

// A sum in rupees the form holds in `member`.
template<typename Form> FormField<Form> rupeesField(QString name, Money Form::*member, TypedValues typed)
{
    return {std::move(name), std::move(typed),
            [member](const Form &form) { return std::optional<QString>(QString::number((form.*member).rupees())); },
            [member](Form &form, const QString &value) { form.*member = Money::fromRupees(value.toDouble()); }};
}

// The number of the school's documents of `collection` whose `field` is `value`; every document of the school
// when `field` is empty. A "%1" in `collection` stands for the school: a collection kept under the school's
// document holds only the school's records.
QCoro::Task<int> recordsOnBackEnd(Desktop &d, QString collection, std::string field, std::string value);

template<typename Form> struct FormKind
{
    QString name = {};
    // The entity type the kind's changes are queued as.
    QString queuedAs = {};
    // Whether a desk edits it offline (its change queued); false: written to the back end directly.
    bool offline = true;
    FormField<Form> first = {};
    FormField<Form> second = {};
    // The back end's collection of its records (see recordsOnBackEnd for a "%1").
    QString collection = {};
    // The field and value that pick the table's record among the school's records there; an empty field: every
    // record of the school is the table's.
    std::pair<std::string, std::string> countedBy = {};
    // Writes the record on this desk (online) through its writer: its id, or the failure.
    std::function<QCoro::Task<Result<QString>>(Desktop &)> create = {};
    // The record as its screen reads it on this desk (online or offline as the desk is), or the failure.
    std::function<QCoro::Task<Result<Form>>(Desktop &, QString id)> read = {};
    // Saves `edited`, made on the form that opened `opened`, as its screen does: the record the form holds after
    // Save, or the refusal.
    std::function<QCoro::Task<Result<Form>>(Desktop &, Form opened, Form edited)> write = {};
    // How the back end's records of the kind are counted, when not by `countedBy`.
    std::function<QCoro::Task<int>(Desktop &)> countOnBackEnd = {};
};

// A student of class 10 A admitted on 01/06/2024 as the table's kinds create one.
struct TableStudent
{
    QString id;
    QString admissionNumber;
    QString firstName;
    QString lastName;
    QString gender;
    QDate born;
    QString fatherName;
    QString mobile;
    QString address;
};
// Creates `student` through the student repository of this desk: its id, or the failure.
QCoro::Task<Result<QString>> createTableStudent(Desktop &d, TableStudent student);

// The created record's id, or the writer's failure.
template<typename Record> Result<QString> createdId(const Result<Record> &created)
{
    if (!created) {
        return fail(created.error());
    }
    return created->id;
}

// A record's id as its list gives it.
inline constexpr auto recordId = [](const auto &record) { return record.id; };

// The record of `listed` whose `idOf` is `id`; `missing` when it is not listed, the failure when the list is not read.
template<typename Form, typename Listed, typename IdOf>
Result<Form> listedWithId(const Listed &listed, const QString &id, IdOf idOf, const QString &missing)
{
    if (!listed) {
        return fail(listed.error());
    }
    for (const Form &record : *listed) {
        if (idOf(record) == id) {
            return record;
        }
    }
    return fail(GenericFailure(missing));
}

template<typename Form> EditableKind formKind(FormKind<Form> described)
{
    const std::array<FormField<Form>, 2> fields {described.first, described.second};
    const auto fieldNamed = [fields](const QString &name) -> std::optional<FormField<Form>> {
        for (const FormField<Form> &field : fields) {
            if (field.name == name) {
                return field;
            }
        }
        return std::nullopt;
    };
    EditableKind kind;
    kind.name = described.name;
    kind.queuedAs = described.queuedAs;
    kind.offline = described.offline;
    kind.firstField = described.first.name;
    kind.secondField = described.second.name;
    kind.value = [fieldNamed](const QString &field, int n) {
        const auto typed = fieldNamed(field);
        return typed ? typed->typed(n) : QString();
    };
    kind.create = [create = described.create](Desktop &d, QString &failed) -> QCoro::Task<QString> {
        const auto created = co_await create(d);
        if (!created) {
            failed = created.error().message();
            co_return QString();
        }
        co_return *created;
    };
    kind.open = [read = described.read](Desktop &d, QString id) -> QCoro::Task<QString> {
        const auto record = co_await read(d, id);
        if (!record) {
            co_return record.error().message();
        }
        openFormsOf<Form>()[{&d, id}] = *record;
        co_return QString();
    };
    kind.save = [write = described.write, fieldNamed](Desktop &d, QString id, Json typed) -> QCoro::Task<QString> {
        auto &open = openFormsOf<Form>();
        const auto form = open.find({&d, id});
        if (form == open.end()) {
            co_return QStringLiteral("no form is open");
        }
        Form edited = form->second;
        for (const auto &[key, value] : typed.items()) {
            const QString name = QString::fromStdString(key);
            const auto field = fieldNamed(name);
            if (!field) {
                co_return QStringLiteral("no field %1 on the form").arg(name);
            }
            field->set(edited, editTextOf(value));
        }
        const Form opened = form->second;
        const auto stored = co_await write(d, opened, edited);
        if (!stored) {
            co_return stored.error().message();
        }
        openFormsOf<Form>()[{&d, id}] = *stored;
        co_return QString();
    };
    kind.onDesk = [read = described.read, fieldNamed](Desktop &d, QString id, QString name) -> QCoro::Task<std::optional<QString>> {
        const auto record = co_await read(d, id);
        const auto field = fieldNamed(name);
        if (!record || !field) {
            co_return std::nullopt;
        }
        co_return field->get(*record);
    };
    kind.countOnBackEnd = described.countOnBackEnd;
    if (!kind.countOnBackEnd) {
        kind.countOnBackEnd = [collection = described.collection, countedBy = described.countedBy](Desktop &d) {
            return recordsOnBackEnd(d, collection, countedBy.first, countedBy.second);
        };
    }
    kind.documentPath = [collection = described.collection](const QString &id) {
        return (collection.contains(QLatin1String("%1")) ? collection.arg(school()) : collection) + QLatin1Char('/') + id;
    };
    return kind;
}

} // namespace veltra::test::seam
