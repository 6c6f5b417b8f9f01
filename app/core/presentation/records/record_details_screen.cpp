/*
 * Builds the page of one record as a stack of three pages: a spinner, a message and a scrolled
 * profile. The constructor makes the first two, and showFailure() brings the message forward. A
 * profile is built in a fixed order: beginProfile() makes the scroll area and the columns,
 * addSection() and addDocuments() fill them, and finishProfile() puts the result on the stack and
 * shows it. The same order may run again for a record that is read again.
 */
#include "core/presentation/records/record_details_screen.h"
#include "veltra/foundation/safe_date.h"

#include "core/presentation/kit_spinner.h"
#include "core/presentation/records/record_details.h"
#include "core/presentation/screen_frame.h"
#include "core/theme/app_theme.h"

#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace veltra::presentation {

RecordDetailsScreen::RecordDetailsScreen(RecordNavigation navigation, const QString &prefix, const QString &title,
                                         QString recordId, QWidget *parent)
    : QWidget(parent)
    , m_navigation(std::move(navigation))
    , m_recordId(std::move(recordId))
    , m_prefix(prefix)
{
    setObjectName(prefix + QStringLiteral("DetailsScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_frame = new ScreenFrame(title, this);
    layout->addWidget(m_frame);
    m_stack = new QStackedWidget(m_frame);
    // The first widget added to a QStackedWidget becomes its current page, so the spinner shows
    // without a further call and matches the initial State::loading.
    auto *loadingPanel = new QWidget(m_stack);
    auto *loading = new QVBoxLayout(loadingPanel);
    loading->addStretch();
    loading->addWidget(new KitSpinner(32, loadingPanel), 0, Qt::AlignHCenter);
    loading->addStretch();
    m_stack->addWidget(loadingPanel);
    m_message = new QLabel(m_stack);
    m_message->setObjectName(prefix + QStringLiteral("DetailsMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_stack->addWidget(m_message);
    m_frame->setBody(m_stack);
}

RecordDetailsScreen::~RecordDetailsScreen() = default;

// Empty until showFailure() sets a text. beginProfile() leaves the text alone, so state() tells
// whether it still applies.
QString RecordDetailsScreen::message() const
{
    return m_message->text();
}

// Searches all descendants and compares the title exactly, case included; null when none matches.
RecordInfoSection *RecordDetailsScreen::section(const QString &title) const
{
    for (auto *s : findChildren<RecordInfoSection *>()) {
        if (s->titleLabel()->text() == title) {
            return s;
        }
    }
    return nullptr;
}

void RecordDetailsScreen::showFailure(const QString &text)
{
    m_state = State::failed;
    m_message->setText(text);
    m_stack->setCurrentWidget(m_message);
}

// The state turns to ready here, but the profile becomes visible only in finishProfile().
// `codeName` is a complete object name; unlike the others it gets no prefix.
void RecordDetailsScreen::beginProfile(const QString &name, const QString &photoUrl, bool photoAllowed,
                                       const QString &photoCategory, const QString &code, const QString &codeName)
{
    m_state = State::ready;
    m_frame->setTitle(name);
    // A record read again replaces the profile shown for it.
    if (m_scroll) {
        // Off the stack at once, but deleted only from the event loop, so a slot of a widget
        // inside the old profile may still be running when this is called.
        m_stack->removeWidget(m_scroll);
        m_scroll->deleteLater();
        m_scroll = nullptr;
    }

    auto *scroll = new QScrollArea(m_stack);
    scroll->setObjectName(m_prefix + QStringLiteral("DetailsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_scroll = scroll;
    m_profile = new RecordDetailsLayout(scroll);
    // The profile is narrower than the screen, by at least the 8 pixel right margin of its page.
    // Measured by the screen, a width of 700 counts as 700 and not as 692 or less.
    m_profile->setWidthSource(this);

    m_avatar = new RecordAvatar(120, m_profile->photoColumn());
    m_avatar->setPhotoUrl(photoUrl);
    m_avatar->button()->setObjectName(m_prefix + QStringLiteral("PhotoUpload"));
    m_avatar->button()->setEnabled(photoAllowed);
    m_avatar->button()->setToolTip(photoAllowed ? QStringLiteral("Upload Profile Photo") : QStringLiteral("Restricted"));
    // Connected in both cases, as a disabled button emits no clicks. The route is built on the
    // click, so ownerId() is asked then; the category is captured by value because the argument is
    // gone by that time.
    connect(m_avatar->button(), &QToolButton::clicked, this,
            [this, photoCategory] { m_navigation.openOnTop(uploadRoute(QStringLiteral("ProfilePhoto"), photoCategory)); });
    m_profile->photoLayout()->addWidget(m_avatar, 0, Qt::AlignHCenter);
    m_name = new QLabel(name, m_profile->photoColumn());
    m_name->setObjectName(m_prefix + QStringLiteral("DetailsName"));
    m_name->setAlignment(Qt::AlignCenter);
    m_name->setWordWrap(true);
    m_name->setFont(theme::AppTheme::font(theme::TextStyle::titleLarge, QFont::Bold));
    m_profile->photoLayout()->addWidget(m_name);
    m_code = new QLabel(code, m_profile->photoColumn());
    m_code->setObjectName(codeName);
    m_code->setAlignment(Qt::AlignCenter);
    m_code->setProperty("kitText", QStringLiteral("muted"));
    m_profile->photoLayout()->addWidget(m_code);
    m_profile->photoLayout()->addStretch();
}

// Needs a profile begun by beginProfile(). More rows can be added through the returned pointer
// until the next beginProfile() discards the section.
RecordInfoSection *RecordDetailsScreen::addSection(const QString &title, const Rows &rows)
{
    auto *section = new RecordInfoSection(title, m_profile->detailsColumn());
    for (const auto &[label, value] : rows) {
        section->addRow(label, value);
    }
    m_profile->addDetail(section);
    return section;
}

// Titles and kinds are read as Latin-1, so UTF-8 text outside ASCII would come out garbled.
// `canUpload` holds for the whole list.
void RecordDetailsScreen::addDocuments(std::initializer_list<std::pair<const char *, const char *>> documents,
                                       const QString &category, bool canUpload)
{
    RecordInfoSection *section = addSection(QStringLiteral("Documents & Verification"));
    for (const auto &[title, kind] : documents) {
        const QString k = QString::fromLatin1(kind);
        section->addDocumentRow(QString::fromLatin1(title), canUpload,
                                [this, k, category] { m_navigation.openOnTop(uploadRoute(k, category)); });
    }
}

void RecordDetailsScreen::finishProfile()
{
    // The cast holds because beginProfile() stores nothing but a QScrollArea here; it must have
    // run before.
    auto *scroll = static_cast<QScrollArea *>(m_scroll);
    auto *page = new QWidget(scroll);
    auto *pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 8, 24);
    pageLayout->addWidget(m_profile);
    pageLayout->addStretch();
    scroll->setWidget(page);
    m_stack->addWidget(scroll);
    m_stack->setCurrentWidget(scroll);
}

// Only the owner id is percent-encoded: "T 1" ends the route as "ownerId=T%201". Kind and category
// go in as they are and must already be fit for a URL.
QString RecordDetailsScreen::uploadRoute(const QString &kind, const QString &category) const
{
    return QStringLiteral("/dashboard/documents/upload?category=") + category + QStringLiteral("&kind=") + kind
        + QStringLiteral("&ownerId=") + QString::fromUtf8(QUrl::toPercentEncoding(ownerId()));
}

QString RecordDetailsScreen::isoDay(const QDateTime &date)
{
    return SafeDate::shownDate(date.date());
}

// Address " 12 Hill Road ", city "Pune", no state and PIN "411001" give "12 Hill Road, Pune -
// 411001".
QString RecordDetailsScreen::addressLine(const QString &address, const QString &city, const QString &state,
                                         const QString &pincode)
{
    // Only the parts the record holds: "Address Details , , -" never shows for a record without an address.
    QStringList parts;
    for (const QString &part : {address, city, state}) {
        if (!part.trimmed().isEmpty()) {
            parts << part.trimmed();
        }
    }
    QString line = parts.join(QStringLiteral(", "));
    if (!pincode.trimmed().isEmpty()) {
        // The dash only separates: a record with nothing but a PIN shows "411001", not " -
        // 411001".
        line += (line.isEmpty() ? QString() : QStringLiteral(" - ")) + pincode.trimmed();
    }
    return line.isEmpty() ? QStringLiteral("-") : line;
}

} // namespace veltra::presentation
