#pragma once

#include "core/providers/async_value.h"
#include "core/providers/provider_container.h"
#include "features/structure/presentation/structure_form_screens.h"
#include "features/structure/presentation/structure_list_screens.h"
#include "veltra/foundation/async_utils.h"

#include <QPointer>

#include <vector>

namespace veltra::structure {

// Listens to a list provider and shows its states on the list screen: loading, the error, or the rows
// `convert` makes of the value (the previous value while a new one loads). Nothing once the screen is gone.
template<typename T, typename Convert>
providers::ProviderSubscription listenListRows(providers::ProviderContainer &container,
                                               const providers::FutureProvider<std::vector<T>> &provider,
                                               StructureListScreen *screen, Convert convert)
{
    QPointer<StructureListScreen> self(screen);
    return container.listen(
        provider,
        [self, convert](const auto &, const providers::AsyncValue<std::vector<T>> &state) {
            if (!self) {
                return;
            }
            if (state.isLoading()) {
                self->showLoading();
            } else if (state.hasError()) {
                self->showError(state.error()->message());
            } else if (state.valueOrPrevious()) {
                self->showRows(convert(*state.valueOrPrevious()));
            }
        },
        providers::ListenOptions {true});
}

// `tag` names the work in the console when it fails.
// Loads the record of a form's edit route and hands it to `fill`; a failure is shown on the form.
template<typename Record, typename Fill>
void loadFormRecord(StructureFormScreen *screen, QCoro::Task<Result<Record>> task, Fill fill,
                    const QString &tag = QStringLiteral("StructureForm"))
{
    fireAndForget(std::move(task), tag, screen, [screen, fill](const Result<Record> &loaded) {
        if (loaded) {
            fill(*loaded);
        } else {
            screen->failed(loaded.error().message());
        }
    });
}

// Runs a form's create or update; on success `invalidate` refreshes the list and the form ends.
template<typename Record>
void saveFormRecord(StructureFormScreen *screen, QCoro::Task<Result<Record>> task, std::function<void()> invalidate,
                    const QString &tag = QStringLiteral("StructureForm"))
{
    fireAndForget(std::move(task), tag, screen,
                  [screen, invalidate](const Result<Record> &saved) {
                      screen->saved(saved ? std::nullopt : std::optional<QString>(saved.error().message()), invalidate);
                  });
}

} // namespace veltra::structure
