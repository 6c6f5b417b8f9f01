#pragma once

// What the examination and report-card screens share: the signed-in user's rights and school, the frame
// and text helpers. Included only by those screens' sources.
#include "core/providers/async_error_text.h"
#include "core/presentation/action_list.h"
#include "core/presentation/data_list.h"
#include "core/presentation/erp_status_badge.h"
#include "core/presentation/kit_table_model.h"
#include "core/presentation/screen_frame.h"
#include "core/providers/async_value.h"
#include "core/providers/provider_container.h"
#include "core/theme/app_theme.h"
#include "core/session/auth_providers.h"
#include "features/examinations/domain/report_card.h"
#include "veltra/foundation/number_text.h"

#include <QLabel>
#include <QScrollArea>
#include <QTableView>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

namespace veltra::forms {
class AppDropdownField;
}

namespace veltra::examinations::detail {

// An "Examination" drop-down of the school's examinations by name and class, for a screen that shows one
// examination: `initial` is chosen once it is listed (else the first); `chosen` hears the id of every choice,
// the first one included.
forms::AppDropdownField *examChooser(providers::ProviderContainer &container, const QString &initial, QWidget *owner,
                                     std::vector<providers::ProviderSubscription> &subscriptions,
                                     std::function<void(const QString &id)> chosen);

using presentation::ActionList;
using presentation::ScreenFrame;

template<typename T> inline QString examErrorOf(const providers::AsyncValue<T> &value)
{
    return providers::asyncErrorText(value);
}

inline QString examErrorOf(const std::exception &error)
{
    if (const auto *failure = dynamic_cast<const providers::FailureError *>(&error)) {
        return failure->failure().message();
    }
    return QString::fromUtf8(error.what());
}

inline const auth::AppUser *examUser(const auth::AuthState &state)
{
    return state.userOrNull();
}

inline bool examHas(providers::ProviderContainer &container, auth::AppPermission permission)
{
    const auth::AuthState state = container.read(auth::authProvider);
    const auth::AppUser *user = examUser(state);
    return user && user->hasPermission(permission);
}

// The effective school, else the user's, else "".
inline QString examSchool(providers::ProviderContainer &container)
{
    const auto effective = container.read(auth::effectiveSchoolIdProvider);
    if (effective && !effective->isEmpty()) {
        return *effective;
    }
    const auth::AuthState state = container.read(auth::authProvider);
    const auth::AppUser *user = examUser(state);
    return user ? user->schoolId.value_or(QString()) : QString();
}

inline ScreenFrame *examFrame(QWidget *screen, const QString &title)
{
    auto *layout = new QVBoxLayout(screen);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *frame = new ScreenFrame(title, screen);
    layout->addWidget(frame);
    return frame;
}

inline QVBoxLayout *examScrollBody(ScreenFrame *frame, int margin = 24)
{
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(theme::tokens::kSpaceL);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(body);
    frame->setBody(scroll);
    return layout;
}

inline QLabel *examBold(const QString &text, theme::TextStyle style = theme::TextStyle::titleMedium)
{
    auto *label = new QLabel(text);
    label->setFont(theme::AppTheme::font(style, QFont::Bold));
    label->setWordWrap(true);
    return label;
}

// A centred message in place of a screen's body ("Permission denied").
inline QLabel *examDenied(ScreenFrame *frame, const QString &text)
{
    auto *label = new QLabel(text);
    label->setObjectName(QStringLiteral("examDenied"));
    label->setAlignment(Qt::AlignCenter);
    frame->setBody(label);
    return label;
}

// A number of an analytics map in its plain text form: integers as such, other numbers in shortest form.
inline QString examNumberText(const Json &value)
{
    if (value.is_number_integer()) {
        return QString::number(value.get<long long>());
    }
    if (value.is_number()) {
        return doubleToText(value.get<double>());
    }
    if (value.is_string()) {
        return QString::fromStdString(value.get<std::string>());
    }
    return QStringLiteral("0");
}

inline QString examNames(const Json &list)
{
    QStringList names;
    if (list.is_array()) {
        for (const Json &item : list) {
            names << (item.is_string() ? QString::fromStdString(item.get<std::string>()) : examNumberText(item));
        }
    }
    return names.join(QStringLiteral(", "));
}

// A figure as the screens round it: whole numbers as they are, others to one decimal ("169.3").
inline QString examFigureText(const Json &value)
{
    if (value.is_number_float()) {
        return toFixedText(value.get<double>(), 1);
    }
    return examNumberText(value);
}

inline const Json &examField(const Json &map, const char *key)
{
    static const Json kNull;
    if (!map.is_object()) {
        return kNull;
    }
    const auto it = map.find(key);
    return it == map.end() ? kNull : *it;
}

inline presentation::KitColumn examStatusColumn(const QString &title)
{
    return {title, Qt::AlignLeft | Qt::AlignVCenter, {}, {}};
}

inline void examBadgeColumn(ActionList *list, int column)
{
    list->list()->view()->setItemDelegateForColumn(
        column, new presentation::StatusBadgeDelegate(
                    [](const QString &status) {
                        return status == kReportCardPublished ? presentation::ErpBadgeStatus::success
                                                              : presentation::ErpBadgeStatus::warning;
                    },
                    list));
}


} // namespace veltra::examinations::detail
