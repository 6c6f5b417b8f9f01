/*
 * Shows the pending registrations of one school as a filterable list and carries the office's
 * decision on a request to the approval service. A watch on the service stores its latest result
 * and redraws the list; a change of filter redraws from that stored result without asking again.
 * The row actions all end in one coroutine, decide, which lets a single decision run at a time,
 * asks the office before an approval links records, and reports the outcome in a toast. Nothing
 * here removes a decided row: the list follows the next delivery of the watch.
 */
#include "features/auth/presentation/user_approval_center_screen.h"
#include "veltra/foundation/safe_date.h"

#include "core/presentation/action_list.h"
#include "core/presentation/confirm_dialog.h"
#include "core/presentation/dialog_column.h"
#include "core/presentation/kit_icons.h"
#include "core/presentation/toast.h"
#include "core/presentation/veltra_card.h"
#include "core/theme/app_theme.h"
#include "features/auth/data/user_approval_service.h"
#include "core/session/auth_providers.h"
#include "features/auth/presentation/signup_providers.h"
#include "veltra/foundation/async_utils.h"
#include "veltra/platform/cloud_values.h"
#include "veltra/platform/document_store.h"

#include <nlohmann/json.hpp>

#include <QButtonGroup>
#include <QCheckBox>
#include <QDate>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace veltra::auth {

using theme::AppTheme;
using theme::TextStyle;

namespace {

// Gives an empty string for a missing or null field and for a document that is no object, so
// callers test for emptiness alone. A value that is not a string comes back as its JSON text: the
// number 12 reads "12".
QString approvalCardText(const Json &doc, const char *key)
{
    // The key has to be known to exist before doc[key] is used, because reading a missing key from
    // a const JSON object is undefined.
    if (!doc.is_object() || !doc.contains(key) || doc[key].is_null()) {
        return {};
    }
    const Json &value = doc[key];
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString::fromStdString(value.dump());
}

QLabel *approvalCardLabel(const QString &text, QWidget *parent, TextStyle style, int weight = -1)
{
    auto *label = new QLabel(text, parent);
    label->setFont(AppTheme::font(style, weight));
    label->setWordWrap(true);
    return label;
}

// "admissionNumber" -> "Admission number": the words of a key nobody gave a label.
QString approvalKeyWords(const std::string &key)
{
    QString words;
    for (const QChar c : QString::fromStdString(key)) {
        if (c == QLatin1Char('_')) {
            words += QLatin1Char(' ');
        } else if (c.isUpper() && !words.isEmpty() && !words.endsWith(QLatin1Char(' '))) {
            // A capital opens a new word and loses its case: "homeTown" becomes "home town". At
            // the start or right after a space there is nothing to split, so the letter is kept as
            // written: "home_Town" ends as "Home Town".
            words += QLatin1Char(' ');
            words += c.toLower();
        } else {
            words += c;
        }
    }
    // Leading, trailing and doubled underscores have left spare spaces; they go before the first
    // letter is raised, or a space would take its place. "_house__no" ends as "House no".
    words = words.simplified();
    return words.left(1).toUpper() + words.mid(1);
}

// A text for the office, the way the approval's dialogs write it: on two lines at most per paragraph.
QLabel *approvalParagraph(const QString &text, QWidget *parent, const char *name = nullptr)
{
    auto *label = approvalCardLabel(text, parent, TextStyle::bodyMedium);
    // The text can carry what an applicant typed. By default QLabel guesses the format and would
    // render markup-like input as rich text.
    label->setTextFormat(Qt::PlainText);
    if (name) {
        label->setObjectName(QString::fromLatin1(name));
    }
    return label;
}

// One student the office may tick: name, class and section, admission number and the family's contact.
QString approvalChildLine(const ApprovalChildCandidate &child)
{
    // The name and the family contact take a place even when empty, with words that tell the
    // office the detail is missing; class and admission number are simply left out. A child with
    // nothing but a name reads "Ravi · No family contact on record".
    QStringList parts {child.name.isEmpty() ? QStringLiteral("(no name)") : child.name};
    if (!child.classSection.isEmpty()) {
        parts << child.classSection;
    }
    if (!child.admissionNumber.isEmpty()) {
        parts << QStringLiteral("Admission no. ") + child.admissionNumber;
    }
    parts << (child.familyContact.isEmpty() ? QStringLiteral("No family contact on record")
                                            : QStringLiteral("Family contact: ") + child.familyContact);
    return parts.join(QStringLiteral(" · "));
}

} // namespace

// Two answers look alike but differ: an empty list means "approve with no child linked", while no
// value means the office cancelled. The dialog runs its own event loop, so the caller's screen can
// be gone when this returns and has to be checked again.
std::optional<QStringList> UserApprovalCenterScreen::askParentChildren(QWidget *parent, const QString &applicant,
                                                                       const QString &named,
                                                                       const ApprovalParentQuestion &question)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("approvalParentQuestion"));
    QVBoxLayout *column = presentation::dialogColumn(&dialog, QStringLiteral("Which children are this parent's?"));
    const QString who = applicant.isEmpty() ? QStringLiteral("The applicant") : applicant;
    column->addWidget(approvalParagraph(question.email.isEmpty()
                                            ? who + QStringLiteral(" has no verified e-mail.")
                                            : who + QStringLiteral(" verified the e-mail ") + question.email + QLatin1Char('.'),
                                        &dialog));
    // At most one of these two paragraphs appears. A record to join is looked at first; a record
    // that belongs to another account is mentioned when there is nothing to join. With neither,
    // the dialog says nothing of a family record.
    if (!question.joinRecordId.isEmpty()) {
        QString join = QStringLiteral("Approving joins the family record of ") + question.joinRecordName
            + QStringLiteral(", which holds this e-mail.");
        if (!question.joinRecordChildren.isEmpty()) {
            join += QStringLiteral(" Its children stay linked: ") + question.joinRecordChildren.join(QStringLiteral(", "))
                + QLatin1Char('.');
        }
        column->addWidget(approvalParagraph(join, &dialog, "approvalParentJoin"));
    } else if (!question.takenRecordName.isEmpty()) {
        column->addWidget(approvalParagraph(
            QStringLiteral("The family record of ") + question.takenRecordName
                + QStringLiteral(" holds this e-mail but belongs to the account of ") + question.takenByAccount
                + QStringLiteral(". It is not joined: the applicant gets a parent record of their own."),
            &dialog, "approvalParentTaken"));
    }
    column->addWidget(approvalParagraph(named.isEmpty() ? QStringLiteral("The application names no child.")
                                                        : QStringLiteral("The application names: ") + named,
                                        &dialog));
    // Pairs each box with its student id, so the ticks can be turned into ids after the dialog has
    // closed. The boxes are children of the dialog, which lives until this function returns.
    std::vector<std::pair<QCheckBox *, QString>> boxes;
    if (question.students.empty()) {
        column->addWidget(approvalParagraph(QStringLiteral("No student of the school matches what the application names."),
                                            &dialog, "approvalParentNoMatch"));
    } else {
        column->addWidget(approvalParagraph(
            QStringLiteral("Tick the children who are this parent's. No child is linked unless you tick it."), &dialog));
        for (const ApprovalChildCandidate &child : question.students) {
            auto *box = new QCheckBox(approvalChildLine(child), &dialog);
            box->setObjectName(QStringLiteral("approvalChild_") + child.studentId);
            box->setChecked(false);
            column->addWidget(box);
            boxes.emplace_back(box, child.studentId);
        }
    }
    column->addWidget(approvalParagraph(QStringLiteral("Approving with no child ticked makes a parent with no child; "
                                                       "the office links children later from the parent's record."),
                                        &dialog));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
    cancel->setObjectName(QStringLiteral("approvalParentCancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    auto *approve = new QPushButton(QStringLiteral("Approve parent"), &dialog);
    approve->setObjectName(QStringLiteral("approvalParentApprove"));
    approve->setProperty("variant", QStringLiteral("filled"));
    buttons->addWidget(cancel);
    buttons->addWidget(approve);
    column->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    QObject::connect(approve, &QPushButton::clicked, &dialog, &QDialog::accept);
    // Escape and the window's close button reject the dialog as well, so they count as Cancel.
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    QStringList ticked;
    for (const auto &[box, id] : boxes) {
        if (box->isChecked()) {
            ticked << id;
        }
    }
    return ticked;
}

// Works in two passes: the known keys come first, in the table's order and with its labels, then
// the remaining keys in the object's own order with labels made from the key. {"busRoute": 7,
// "studentName": "Ravi"} gives "Child: Ravi · Bus route: 7".
QString UserApprovalCenterScreen::extraText(const Json &extra)
{
    // A request without details reaches this point as a null value and gives an empty text.
    if (!extra.is_object()) {
        return {};
    }
    static const std::vector<std::pair<const char *, const char *>> known {
        {"studentName", "Child"},
        {"admissionNumber", "Admission number"},
        {"studentDob", "Child's date of birth"},
        {"familyId", "Family ID"},
    };
    // Lists, objects and nulls give an empty text, which makes add drop the entry; so does a
    // string of blanks. A false is kept and reads "No". Line breaks inside a string become single
    // spaces, so the details stay on one line.
    const auto valueText = [](const Json &value) -> QString {
        if (value.is_string()) {
            return QString::fromStdString(value.get<std::string>()).simplified();
        }
        if (value.is_boolean()) {
            return value.get<bool>() ? QStringLiteral("Yes") : QStringLiteral("No");
        }
        if (value.is_number()) {
            return QString::fromStdString(value.dump());
        }
        return {};
    };
    QStringList entries;
    const auto add = [&](const QString &label, const std::string &key, const Json &value) {
        QString text = valueText(value);
        if (text.isEmpty()) {
            return;
        }
        // A date of birth that does not parse as an ISO date is shown as the applicant wrote it,
        // not dropped.
        if (key == "studentDob") {
            const QDate date = QDate::fromString(text, Qt::ISODate);
            if (date.isValid()) {
                text = SafeDate::shownDate(date);
            }
        }
        entries << label + QStringLiteral(": ") + text;
    };
    for (const auto &[key, label] : known) {
        if (extra.contains(key)) {
            add(QString::fromLatin1(label), key, extra[key]);
        }
    }
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        // Skips the keys the first pass has handled, or they would be listed twice.
        const bool labelled = std::any_of(known.begin(), known.end(), [&](const auto &k) { return it.key() == k.first; });
        if (!labelled) {
            add(approvalKeyWords(it.key()), it.key(), it.value());
        }
    }
    return entries.join(QStringLiteral(" · "));
}

UserApprovalCenterScreen::UserApprovalCenterScreen(providers::ProviderContainer &container, QWidget *parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("UserApprovalCenterScreen"));
    setProperty("kitRole", QStringLiteral("page"));
    setAttribute(Qt::WA_StyledBackground, true);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // The school is read once and kept for the life of the screen; a later change of the school in
    // scope does not reach it.
    m_schoolId = container.read(effectiveSchoolIdProvider).value_or(QString());
    // Leaving here keeps the list, the segment group and the service null. The other methods test
    // those pointers before use, so they can still be called on a screen without a school.
    if (m_schoolId.isEmpty()) {
        auto *none = approvalCardLabel(QStringLiteral("No school selected."), this, TextStyle::bodyLarge);
        none->setObjectName(QStringLiteral("approvalNoSchool"));
        none->setAlignment(Qt::AlignCenter);
        outer->addWidget(none);
        return;
    }

    auto *header = new QWidget(this);
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(24, 24, 24, 8);
    headerLayout->setSpacing(8);
    auto *row = new QHBoxLayout;
    auto *title = approvalCardLabel(QStringLiteral("User Approval Center"), header, TextStyle::headlineSmall, 800);
    title->setObjectName(QStringLiteral("approvalCenterTitle"));
    row->addWidget(title, 1);
    m_segments = new QButtonGroup(this);
    m_segments->setExclusive(true);
    auto *segmentRow = new QHBoxLayout;
    segmentRow->setSpacing(6);
    // The second text of each pair is both the filter value and the end of the button's object
    // name. setFilter finds the button by that name, so the two have to stay the same.
    for (const auto &[label, value] : std::initializer_list<std::pair<const char *, const char *>> {
             {"All", "all"}, {"Students", "student"}, {"Teachers", "teacher"}, {"Staff", "staff"}, {"Parents", "parent"}}) {
        auto *segment = new QPushButton(QString::fromLatin1(label), header);
        segment->setCheckable(true);
        segment->setObjectName(QStringLiteral("approvalFilter_") + QString::fromLatin1(value));
        segment->setProperty("variant", QStringLiteral("chip"));
        segment->setChecked(QLatin1String(value) == m_filter);
        const QString key = QString::fromLatin1(value);
        connect(segment, &QPushButton::clicked, this, [this, key] { setFilter(key); });
        m_segments->addButton(segment);
        segmentRow->addWidget(segment);
    }
    row->addLayout(segmentRow);
    headerLayout->addLayout(row);
    headerLayout->addWidget(approvalCardLabel(QStringLiteral("Pending public registrations. Users stay inactive until approved."),
                                              header, TextStyle::bodyMedium));
    outer->addWidget(header);

    // The seven columns are filled by position: render builds its rows in this same order, so a
    // column added or moved here needs the same change there.
    m_list = new presentation::ActionList(
        {{QStringLiteral("Name")},
         {QStringLiteral("E-mail")},
         {QStringLiteral("Phone")},
         {QStringLiteral("Role"), Qt::AlignLeft | Qt::AlignVCenter, {},
          [](const QVariant &) -> std::optional<theme::Accent> { return theme::Accent::gold; }},
         {QStringLiteral("Requested")},
         {QStringLiteral("Documents"), Qt::AlignRight | Qt::AlignVCenter},
         {QStringLiteral("Extra")}},
        this);
    m_list->setObjectName(QStringLiteral("approvalList"));
    m_list->setContentsMargins(24, 8, 24, 24);
    m_list->setEmptyState(presentation::icons::kHowToReg, QStringLiteral("No pending approvals."),
                          QStringLiteral("New registrations of this school appear here."));
    // The row is turned into a request id at the click, and the id is what travels on. A new
    // delivery can reorder the rows while a dialog is open, so a row number would not do.
    m_list->addRowAction(QStringLiteral("Approve"), QStringLiteral("approvalApprove"),
                         [this](int) { return !m_busy; }, [this](int row) { approveRequest(m_list->idAt(row)); });
    m_list->addRowAction(QStringLiteral("Reject"), QStringLiteral("approvalReject"),
                         [this](int) { return !m_busy; }, [this](int row) { rejectRequest(m_list->idAt(row)); });
    m_list->addRowAction(QStringLiteral("Request Changes"), QStringLiteral("approvalRequestChanges"),
                         [this](int) { return !m_busy; }, [this](int row) { requestChangesFor(m_list->idAt(row)); });
    connect(m_list, &presentation::ActionList::retryRequested, this, [this] { watch(); });
    outer->addWidget(m_list, 1);

    // A provider that throws is treated like a failed delivery: its message is stored as the
    // latest result, and m_received is set because render would otherwise stay on the loading
    // state.
    try {
        m_service = container.read(userApprovalServiceProvider);
    } catch (const std::exception &error) {
        m_latest = fail(ServerFailure(QString::fromUtf8(error.what())));
        m_received = true;
    }
    // With a service, watch has already drawn the list. Without one it returns before drawing, and
    // the render after it is what puts the stored error on the screen.
    watch();
    render();
}

// Starts the watch afresh, both at first and on a retry. The old registration is released before
// the new one is made, so the screen holds one at a time. Clearing m_received shows the loading
// state until a delivery comes, although m_latest still holds the previous result.
void UserApprovalCenterScreen::watch()
{
    if (!m_service) {
        return;
    }
    m_registration.reset();
    m_received = false;
    render();
    // The callback holds a guarded pointer instead of this, so a delivery that arrives after the
    // screen is destroyed finds null and does nothing.
    QPointer<UserApprovalCenterScreen> self(this);
    m_registration = m_service->watchPending(m_schoolId, [self](const Result<std::vector<Json>> &requests) {
        if (!self) {
            return;
        }
        self->m_latest = requests;
        self->m_received = true;
        self->render();
    });
}

// Defined here and not in the header, where ListenerRegistration is only declared: the unique_ptr
// needs the full type to delete it.
UserApprovalCenterScreen::~UserApprovalCenterScreen() = default;

void UserApprovalCenterScreen::setFilter(const QString &filter)
{
    m_filter = filter;
    if (m_segments) {
        // A clicked segment is checked already; the loop serves callers that set the filter from
        // code. The group is exclusive, so checking the matching button unchecks the one before.
        for (QAbstractButton *button : m_segments->buttons()) {
            button->setChecked(button->objectName() == QStringLiteral("approvalFilter_") + filter);
        }
    }
    render();
}

QStringList UserApprovalCenterScreen::shownIds() const
{
    QStringList ids;
    // While the loading, error or empty panel is up no request is on view, so the result is empty
    // whatever rows the list may still hold.
    if (!m_list || m_list->visiblePanel() != QLatin1String("rows")) {
        return ids;
    }
    for (int row = 0; row < m_list->rowCount(); ++row) {
        ids << m_list->idAt(row);
    }
    return ids;
}

// Draws one of three states, and the order of the tests matters: m_latest has no value until
// something is received, so it may be dereferenced only after the m_received test, and its rows
// only after the failure test.
void UserApprovalCenterScreen::render()
{
    if (!m_list) {
        return;
    }
    if (!m_received) {
        m_list->setLoading();
        return;
    }
    if (!*m_latest) {
        m_list->setError(m_latest->error().message());
        return;
    }
    QList<QVariantList> rows;
    QStringList ids;
    for (const Json &request : **m_latest) {
        // The filter asks the service for the kind of a request, while the Role column below is
        // worked out on its own from three fields.
        if (m_filter != QLatin1String("all") && !UserApprovalService::kindText(request).contains(m_filter)) {
            continue;
        }
        const QString fullName = approvalCardText(request, "fullName");
        const QString mobile = approvalCardText(request, "mobile");
        QString kind;
        // The first of the three fields with a text wins: with an empty signupType and a
        // requestedRole of "teacher", the column shows "Teacher".
        for (const char *key : {"signupType", "requestedRole", "role"}) {
            kind = approvalCardText(request, key);
            if (!kind.isEmpty()) {
                break;
            }
        }
        const auto created = platform::cloud::asTimestamp(request.value("createdAt", Json()));
        // Without documents the value stays invalid, which leaves the cell without a number
        // instead of showing 0.
        QVariant documents;
        if (request.contains("documents") && request["documents"].is_array() && !request["documents"].empty()) {
            documents = int(request["documents"].size());
        }
        rows.push_back({fullName.isEmpty() ? QStringLiteral("—") : fullName, approvalCardText(request, "email"),
                        mobile.isEmpty() ? QStringLiteral("—") : mobile,
                        kind.isEmpty() ? QStringLiteral("—") : kind.left(1).toUpper() + kind.mid(1),
                        created ? SafeDate::shownDateTime(created->toDateTime())
                                : QStringLiteral("—"),
                        documents, extraText(request.value("extra", Json()))});
        // Ids and rows are matched by position. A filtered request is skipped before either list
        // grows, which keeps them in step.
        ids << approvalCardText(request, "id");
    }
    m_list->setRows(std::move(rows), std::move(ids));
    // Selects the first request when none is selected, so that the list's actions have a row to
    // work on; an existing selection is left alone.
    if (m_list->currentRow() < 0 && m_list->rowCount() > 0) {
        m_list->selectId(m_list->idAt(0));
    }
}

// The flag does two jobs: it disables the row actions, and decide tests it, which also stops calls
// that do not come from a row.
void UserApprovalCenterScreen::setBusy(bool busy)
{
    m_busy = busy;
    if (m_list) {
        // The actions ask whether the screen is busy.
        m_list->refreshActions();
    }
}

// No value means cancelled, while an empty text means OK was pressed on an empty field. The text
// comes back untrimmed, so callers decide what a blank answer means.
std::optional<QString> UserApprovalCenterScreen::prompt(QWidget *parent, const QString &title)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("approvalPrompt"));
    dialog.setWindowTitle(title);
    auto *layout = new QVBoxLayout(&dialog);
    auto *heading = approvalCardLabel(title, &dialog, TextStyle::titleMedium, QFont::Bold);
    layout->addWidget(heading);
    auto *field = new QPlainTextEdit(&dialog);
    field->setObjectName(QStringLiteral("approvalPromptText"));
    // Room for three lines of text plus 16 pixels: with a line spacing of 17 the field is 17 * 3 +
    // 16 = 67 high.
    field->setFixedHeight(field->fontMetrics().lineSpacing() * 3 + 16);
    layout->addWidget(field);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
    cancel->setObjectName(QStringLiteral("approvalPromptCancel"));
    cancel->setFlat(true);
    auto *ok = new QPushButton(QStringLiteral("OK"), &dialog);
    ok->setObjectName(QStringLiteral("approvalPromptOk"));
    ok->setProperty("variant", QStringLiteral("filled"));
    ok->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return field->toPlainText();
}

// Asks nothing itself, because whether a question is needed is known only after decide has asked
// the service.
void UserApprovalCenterScreen::approveRequest(const QString &id)
{
    fireAndForget(decide(Decision::approve, id, QString()), QStringLiteral("Approvals"));
}

void UserApprovalCenterScreen::rejectRequest(const QString &id)
{
    const auto reason = prompt(this, QStringLiteral("Reject reason (optional)"));
    // Only a cancelled dialog stops the rejection; OK on an empty field rejects with an empty
    // reason.
    if (!reason) {
        return;
    }
    fireAndForget(decide(Decision::reject, id, *reason), QStringLiteral("Approvals"));
}

void UserApprovalCenterScreen::requestChangesFor(const QString &id)
{
    const auto note = prompt(this, QStringLiteral("What should the user change?"));
    // Unlike a rejection, a change request needs a text: a note of blanks ends here like a cancel,
    // and nothing is sent.
    if (!note || note->trimmed().isEmpty()) {
        return;
    }
    fireAndForget(decide(Decision::changes, id, note->trimmed()), QStringLiteral("Approvals"));
}

// Runs one decision from start to toast. The id and text are taken by value because the caller's
// strings may be gone once the coroutine first suspends. After each co_await and each dialog the
// screen may have been destroyed, so self is tested before any member is touched. A path that ends
// early while the screen still lives has to call setBusy(false), or the row actions stay disabled.
QCoro::Task<> UserApprovalCenterScreen::decide(Decision decision, QString id, QString text)
{
    QPointer<UserApprovalCenterScreen> self(this);
    const auto user = m_container.read(authProvider).user();
    // This copy of the shared pointer keeps the service alive through a pending call even when the
    // screen goes away.
    const auto service = m_service;
    // Without a signed-in user there is no one to record as the decider. A second decision started
    // while one is running is dropped, not queued.
    if (!user || !service || m_busy) {
        co_return;
    }
    setBusy(true);
    Result<void> outcome;
    QString success;
    QString failure;
    switch (decision) {
    case Decision::approve: {
        // Set before the lookups, because a failed lookup breaks out of the case with just an
        // error and the toast still needs its opening words.
        failure = QStringLiteral("Approve failed: ");
        QString applicant;
        Json extra;
        Json shownRequest;
        // Name and details are copied before the first suspension, since a delivery of the watch
        // can replace m_latest while a call is pending. For an id not in the list they stay empty,
        // and the dialogs then say "The applicant".
        if (self->m_latest && *self->m_latest) {
            for (const Json &request : **self->m_latest) {
                if (approvalCardText(request, "id") == id) {
                    applicant = approvalCardText(request, "fullName");
                    extra = request.value("extra", Json());
                    shownRequest = request;
                }
            }
        }
        // A parent is a family's only through what the office confirms: the children it ticks.
        const auto parentQuestion = co_await service->parentQuestion(id);
        if (!self) {
            co_return;
        }
        // A failed lookup ends the approval here with its error, so a parent is not approved
        // without the question having been asked.
        if (!parentQuestion) {
            outcome = fail(parentQuestion.error());
            break;
        }
        // The lookup can succeed and still hold no question; the approval then goes on to the
        // check for an existing record. When there is a question, this block finishes the approval
        // and that check is not reached.
        if (*parentQuestion) {
            const auto ticked = askParentChildren(self, applicant, extraText(extra), **parentQuestion);
            if (!self) {
                co_return;
            }
            // A cancelled question leaves the request as it was and needs no toast. An empty list
            // is not a cancel and goes on to approve.
            if (!ticked) {
                self->setBusy(false);
                co_return;
            }
            // The family record the office was shown is the one approving joins (none: a record of her own).
            outcome = co_await service->approve(id, user->fullName(), user->uid, (*parentQuestion)->joinRecordId, *ticked);
            success = ticked->isEmpty()      ? QStringLiteral("Parent approved with no child linked.")
                : ticked->size() == 1 ? QStringLiteral("Parent approved and linked to 1 child.")
                                      : QStringLiteral("Parent approved and linked to %1 children.").arg(ticked->size());
            break;
        }
        // A teacher, staff member or student whose verified e-mail the school's record of a person holds becomes
        // that person (a teacher's classes, HR details and payslips; a student's class, attendance, marks and
        // fees) only when the office says so.
        const auto candidate = co_await service->linkCandidate(id);
        if (!self) {
            co_return;
        }
        // Stays empty when the service finds no matching record; approve is then called with an
        // empty record id, and the message below depends on it.
        QString linkRecord;
        // When it cannot be found out whether a record matches, the approval stops with the error
        // instead of going ahead unlinked.
        if (!candidate) {
            outcome = fail(candidate.error());
            break;
        }
        if (*candidate) {
            const QString who = applicant.isEmpty() ? QStringLiteral("The applicant") : applicant;
            using Kind = ApprovalLinkCandidate::Kind;
            const QString holds = (*candidate)->kind == Kind::student ? QStringLiteral("its class, attendance, marks and fees")
                : (*candidate)->kind == Kind::staff                   ? QStringLiteral("its HR details and payslips")
                                                                      : QStringLiteral("its classes, HR details and payslips");
            const QString message
                = QStringLiteral("%1 verified the e-mail %2, which the school's record of %3 holds. Approving links the "
                                 "account to that record: %4.\n\nIf this is not the same person, cancel, change the "
                                 "e-mail on that record (or reject the application), then approve again.")
                      .arg(who, (*candidate)->email, (*candidate)->recordName, holds);
            const bool confirmed = presentation::ConfirmDialog::ask(self, QStringLiteral("Link to an existing record?"),
                                                                    message, QStringLiteral("Link and approve"));
            if (!self) {
                co_return;
            }
            // Declining the link does not approve the account without it: the request stays
            // pending, and the toast tells the office what to change before approving again.
            if (!confirmed) {
                self->setBusy(false);
                presentation::Toast::show(
                    self,
                    QStringLiteral("Not approved. To approve %1 without the record of %2, change the e-mail on that "
                                   "record first, or reject the application.")
                        .arg(who, (*candidate)->recordName),
                    presentation::ToastKind::info, 8000);
                co_return;
            }
            linkRecord = (*candidate)->recordId;
        }
        outcome = co_await service->approve(id, user->fullName(), user->uid, linkRecord);
        success = QStringLiteral("User approved and activated.");
        // Replaces the general message when a student was approved without a link. It is chosen
        // before the outcome is looked at, but is shown only if the approval succeeded.
        if (linkRecord.isEmpty() && UserApprovalService::kindText(shownRequest).contains(QLatin1String("student"))) {
            // No record of the school holds her address: the approval made her one.
            success = QStringLiteral("Student approved with a new student record. It may be a second record of a "
                                     "student the school has enrolled already.");
        }
        break;
    }
    case Decision::reject:
        outcome = co_await service->reject(id, user->fullName(), user->uid, text);
        success = QStringLiteral("User rejected.");
        failure = QStringLiteral("Reject failed: ");
        break;
    case Decision::changes:
        outcome = co_await service->requestChanges(id, user->uid, text);
        success = QStringLiteral("Change request sent.");
        failure = QStringLiteral("Request failed: ");
        break;
    }
    // Covers the last call of all three decisions: if the screen went away while it was pending,
    // there is nothing left to unlock and no place for a toast.
    if (!self) {
        co_return;
    }
    // Unlocks on failure as well as on success, so that the office can try the same request again.
    self->setBusy(false);
    if (outcome) {
        presentation::Toast::show(self, success, presentation::ToastKind::success);
    } else {
        presentation::Toast::show(self, failure + outcome.error().message(), presentation::ToastKind::error, 4000);
    }
}

} // namespace veltra::auth
