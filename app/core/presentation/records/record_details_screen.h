#pragma once

// The details page of a record screen (teachers, parents, staff): a spinner while the record loads, a centred
// message when it cannot be shown, else the profile: photo, name and code in one column, the information
// sections in the other (side by side from RecordDetailsLayout's breakpoint on). The screen loads its own
// record and builds its sections between beginProfile() and finishProfile().

#include "core/presentation/records/record_navigation.h"

#include <QDateTime>
#include <QString>
#include <QWidget>

#include <initializer_list>
#include <utility>
#include <vector>

class QLabel;
class QStackedWidget;

namespace veltra::presentation {

class RecordAvatar;
class RecordDetailsLayout;
class RecordInfoSection;
class ScreenFrame;

class RecordDetailsScreen : public QWidget
{
    Q_OBJECT
public:
    enum class State { loading, failed, ready };
    using Rows = std::vector<std::pair<QString, QString>>;

    ~RecordDetailsScreen() override;

    State state() const { return m_state; }
    // The centred text of a failed load.
    QString message() const;
    RecordDetailsLayout *profileLayout() const { return m_profile; }
    RecordAvatar *avatar() const { return m_avatar; }
    RecordInfoSection *section(const QString &title) const;

protected:
    // `prefix` starts the object names ("staff": "staffDetailsScreen", "staffDetailsMessage", ...).
    RecordDetailsScreen(RecordNavigation navigation, const QString &prefix, const QString &title, QString recordId,
                        QWidget *parent);

    void showFailure(const QString &text);
    // Starts the profile of the loaded record: `name` as title, the photo (its button opens the upload of
    // `photoCategory` when `photoAllowed`, else it is restricted), the name and the muted `code`.
    void beginProfile(const QString &name, const QString &photoUrl, bool photoAllowed, const QString &photoCategory,
                      const QString &code, const QString &codeName);
    // A section of `rows` (label, value) in the details column.
    RecordInfoSection *addSection(const QString &title, const Rows &rows = {});
    // "Documents & Verification": one row per document (label, kind) opening its upload of `category`.
    void addDocuments(std::initializer_list<std::pair<const char *, const char *>> documents, const QString &category,
                      bool canUpload);
    void finishProfile();

    // The upload page of one document kind of the record.
    QString uploadRoute(const QString &kind, const QString &category) const;
    // The id documents are filed under: the loaded record's, else the one asked for.
    virtual QString ownerId() const { return m_recordId; }

    // "Professional Info" with `leading` rows, then qualification, experience, joining date and status.
    template<typename E> RecordInfoSection *addProfessionalSection(Rows leading, const E &e)
    {
        leading.push_back({QStringLiteral("Qualification"), e.qualification});
        leading.push_back({QStringLiteral("Experience"), QString::number(e.experienceYears) + QStringLiteral(" Years")});
        leading.push_back({QStringLiteral("Joining Date"), isoDay(e.joiningDate)});
        leading.push_back({QStringLiteral("Status"), e.employmentStatus});
        return addSection(QStringLiteral("Professional Info"), leading);
    }
    // "Personal Info" and "Emergency Contact" of an employee.
    template<typename E> void addPersonalSections(const E &e)
    {
        addSection(QStringLiteral("Personal Info"),
                   {{QStringLiteral("Gender"), e.gender},
                    {QStringLiteral("Date of Birth"), isoDay(e.dateOfBirth)},
                    {QStringLiteral("Mobile"), e.mobile},
                    {QStringLiteral("Email"), e.email},
                    {QStringLiteral("Address"), addressLine(e.address, e.city, e.state, e.pincode)}});
        addSection(QStringLiteral("Emergency Contact"), {{QStringLiteral("Name"), e.emergencyContactName},
                                                         {QStringLiteral("Relation"), e.emergencyContactRelation},
                                                         {QStringLiteral("Number"), e.emergencyContactNumber}});
    }
    // The date part of the standard text form: year-month-day.
    static QString isoDay(const QDateTime &date);
    // "address, city, state - pincode", of the parts the record holds; "-" when it holds none.
    static QString addressLine(const QString &address, const QString &city, const QString &state, const QString &pincode);

    QLabel *nameLabel() const { return m_name; }
    QLabel *codeLabel() const { return m_code; }

    RecordNavigation m_navigation;
    QString m_recordId;

private:
    QString m_prefix;
    State m_state = State::loading;
    ScreenFrame *m_frame = nullptr;
    QStackedWidget *m_stack = nullptr;
    QLabel *m_message = nullptr;
    QWidget *m_scroll = nullptr;
    RecordDetailsLayout *m_profile = nullptr;
    RecordAvatar *m_avatar = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_code = nullptr;
};

} // namespace veltra::presentation
