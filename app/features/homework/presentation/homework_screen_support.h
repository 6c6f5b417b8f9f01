#pragma once

// What the homework screens share: the signed-in user's id and school, frames, the subject choices, file
// picking with upload, and opening files. Included only by those screens' sources.
#include "core/forms/form_fields.h"
#include "core/providers/async_error_text.h"
#include "core/presentation/desktop_services.h"
#include "core/presentation/kit_table_model.h"
#include "core/presentation/screen_frame.h"
#include "core/presentation/toast.h"
#include "core/providers/async_value.h"
#include "core/providers/provider_container.h"
#include "core/theme/app_theme.h"
#include "core/session/auth_providers.h"
#include "features/homework/presentation/homework_providers.h"
#include "veltra/foundation/async_utils.h"
#include "features/structure/presentation/structure_providers.h"
#include "veltra/foundation/clock.h"
#include "veltra/platform/file_storage.h"
#include "veltra/platform/file_dialogs.h"
#include "veltra/platform/url_launcher.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace veltra::homework::detail {

using presentation::ScreenFrame;
using presentation::Toast;
using presentation::ToastKind;

inline const QString kHwBase = QStringLiteral("/dashboard/academics/homework");

template<typename T> inline QString hwErrorOf(const providers::AsyncValue<T> &value)
{
    return providers::asyncErrorText(value);
}

inline QString hwErrorOf(const std::exception &error)
{
    if (const auto *failure = dynamic_cast<const providers::FailureError *>(&error)) {
        return failure->failure().message();
    }
    return QString::fromUtf8(error.what());
}

inline QString hwUid(providers::ProviderContainer &container)
{
    const auth::AuthState state = container.read(auth::authProvider);
    const auth::AppUser *user = state.userOrNull();
    return user ? user->uid : QString();
}

inline QString hwUserSchool(providers::ProviderContainer &container)
{
    const auth::AuthState state = container.read(auth::authProvider);
    const auth::AppUser *user = state.userOrNull();
    return user ? user->schoolId.value_or(QString()) : QString();
}

inline QWidget *hwFramed(QWidget *screen, const QString &title, ScreenFrame *&frame)
{
    auto *layout = new QVBoxLayout(screen);
    layout->setContentsMargins(0, 0, 0, 0);
    frame = new ScreenFrame(title, screen);
    layout->addWidget(frame);
    return frame;
}

inline QVBoxLayout *hwScrollBody(ScreenFrame *frame)
{
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(theme::tokens::kSpaceL);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(body);
    frame->setBody(scroll);
    return layout;
}

inline QLabel *hwHeading(const QString &text)
{
    auto *label = new QLabel(text);
    label->setFont(theme::AppTheme::font(theme::TextStyle::titleLarge, QFont::Bold));
    return label;
}

// Refills `box` with the school's subjects by name, in the school's order (display order, then name), keeping the
// chosen one (a subject no longer offered, such as an older homework's, stays while it is chosen). With
// `withAll` the first entry is "All Subjects" (no subject); without, a box with nothing chosen takes the first
// subject, and a school without subjects offers "No subjects yet".
inline void hwFillSubjects(QComboBox *box, bool withAll, std::vector<structure::Subject> subjects)
{
    const QString chosen = box->currentData().toString();
    std::stable_sort(subjects.begin(), subjects.end(), [](const structure::Subject &a, const structure::Subject &b) {
        if (a.displayOrder != b.displayOrder) {
            return a.displayOrder < b.displayOrder;
        }
        return QString::localeAwareCompare(a.name, b.name) < 0;
    });
    const QSignalBlocker block(box);
    box->clear();
    if (withAll) {
        box->addItem(QStringLiteral("All Subjects"), QString());
    }
    for (const structure::Subject &subject : subjects) {
        const QString name = subject.name.trimmed();
        if (name.isEmpty() || box->findData(name) >= 0 || (!subject.active && name != chosen)) {
            continue;
        }
        box->addItem(name, name);
    }
    if (box->count() == 0) {
        box->addItem(QStringLiteral("No subjects yet"), QString());
    }
    if (!chosen.isEmpty() && box->findData(chosen) < 0) {
        box->addItem(chosen, chosen);
    }
    box->setCurrentIndex(std::max(0, box->findData(chosen)));
}

// Keeps a provider subscription as long as the widget it serves.
class HwSubscriptionHolder : public QObject
{
public:
    HwSubscriptionHolder(providers::ProviderSubscription subscription, QObject *parent)
        : QObject(parent)
        , m_subscription(std::move(subscription))
    {
    }

private:
    providers::ProviderSubscription m_subscription;
};

// Feeds `box` with the school's subjects (see hwFillSubjects) for as long as the box lives;
// `currentIndexChanged` fires when the chosen subject changes, not when the list is refilled around it.
inline void hwFeedSubjects(providers::ProviderContainer &container, QComboBox *box, bool withAll)
{
    box->setAccessibleName(QStringLiteral("Subject"));
    hwFillSubjects(box, withAll, {});
    QPointer<QComboBox> guard(box);
    new HwSubscriptionHolder(
        container.listen(
            structure::subjectListProvider,
            [guard, withAll](const auto &, const providers::AsyncValue<std::vector<structure::Subject>> &next) {
                if (!guard || !next.hasValue()) {
                    return;
                }
                const QString before = guard->currentData().toString();
                hwFillSubjects(guard, withAll, *next.valueOrPrevious());
                if (guard->currentData().toString() != before) {
                    emit guard->currentIndexChanged(guard->currentIndex());
                }
            },
            providers::ListenOptions {true}, [](std::exception_ptr) {}),
        box);
}

// A bare subject choice (its caption is the form row's).
inline QComboBox *hwSubjectBox(providers::ProviderContainer &container, bool withAll, const QString &objectName)
{
    auto *box = new QComboBox;
    box->setObjectName(objectName);
    hwFeedSubjects(container, box, withAll);
    return box;
}

// A subject filter with its caption "Subject", starting on "All Subjects".
inline forms::AppDropdownField *hwSubjectFilter(providers::ProviderContainer &container, const QString &objectName)
{
    auto *field = new forms::AppDropdownField(QStringLiteral("Subject"), {{QStringLiteral("All Subjects"), QString()}},
                                              QString());
    field->comboBox()->setObjectName(objectName);
    hwFeedSubjects(container, field->comboBox(), true);
    return field;
}

inline presentation::KitColumn hwDueColumn()
{
    return {QStringLiteral("Due"), Qt::AlignLeft | Qt::AlignVCenter, {},
            [](const QVariant &) -> std::optional<theme::Accent> { return theme::Accent::red; }};
}

// Picks one attachment file (the kinds the homework takes) and uploads it at `folder` + millis + name.
inline QCoro::Task<std::optional<QString>> hwPickAndUpload(providers::ProviderContainer &container, QString folder,
                                                   QPointer<QWidget> toastAnchor)
{
    platform::FileDialogOptions options;
    options.title = QStringLiteral("Attach file");
    options.nameFilters = {QStringLiteral("Attachments (*.pdf *.jpg *.jpeg *.png *.doc *.docx)")};
    auto dialogs = container.read(presentation::fileDialogsProvider);
    const auto picked = co_await dialogs->openFiles(options, false);
    if (!picked || picked->isEmpty() || picked->first().isEmpty()) {
        co_return std::nullopt;
    }
    const QFileInfo file(picked->first());
    const QString path = folder + QString::number(Clock::instance().now().toMSecsSinceEpoch()) + QLatin1Char('_') +
                         file.fileName();
    auto repository = container.read(homeworkRepositoryProvider);
    const auto uploaded = co_await repository->uploadFile(path, file.absoluteFilePath());
    if (!uploaded) {
        if (toastAnchor) {
            Toast::show(toastAnchor, uploaded.error().message(), ToastKind::error, 4000);
        }
        co_return std::nullopt;
    }
    co_return *uploaded;
}

// A stored file opens through a fresh address of the file store (one kept in the record may have expired).
inline void hwOpenUrl(providers::ProviderContainer &container, QWidget *anchor, const QString &url)
{
    const auto launcher = container.read(presentation::urlLauncherProvider);
    fireAndForget(platform::currentDownloadUrl(container.read(homeworkFileStorageProvider), url),
                  QStringLiteral("Homework"), anchor,
                  [anchor, launcher](const platform::PlatformResult<QString> &address) {
                      const auto opened = address ? launcher->openUrl(QUrl(*address))
                                                  : platform::PlatformResult<void>(std::unexpected(address.error()));
                      if (!opened) {
                          Toast::show(anchor, QStringLiteral("Could not open the file: ") + opened.error().toString(),
                                      ToastKind::error);
                      }
                  });
}


} // namespace veltra::homework::detail
