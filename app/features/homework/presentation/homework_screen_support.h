#pragma once

// What the homework screens share: the signed-in user's id and school, frames, the subject choices, file
// picking with upload, and opening files. Included only by those screens' sources.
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
#include "veltra/foundation/clock.h"
#include "veltra/platform/file_storage.h"
#include "veltra/platform/file_dialogs.h"
#include "veltra/platform/url_launcher.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace veltra::homework::detail {

using presentation::ScreenFrame;
using presentation::Toast;
using presentation::ToastKind;

inline const QString kHwBase = QStringLiteral("/dashboard/academics/homework");
inline const QStringList kHwSubjects = {QStringLiteral("Math"), QStringLiteral("Science"), QStringLiteral("English")};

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

inline QComboBox *hwSubjectBox(bool withAll, const QString &objectName)
{
    auto *box = new QComboBox;
    box->setObjectName(objectName);
    if (withAll) {
        box->addItem(QStringLiteral("All Subjects"), QString());
    }
    for (const QString &subject : kHwSubjects) {
        box->addItem(subject, subject);
    }
    return box;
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
