#pragma once

#include "core/providers/async_notifier_provider.h"
#include "core/providers/provider.h"
#include "features/helpdesk/domain/helpdesk_repository.h"

#include <memory>

namespace veltra::helpdesk {

class FeedbackService;

// The registers of the signed-in user's school (all entries for its administrators, else their own).
extern const providers::Provider<std::shared_ptr<HelpdeskRepository>> helpdeskRepositoryProvider;
// The feedback form's service: the deployment's feedback mailbox and the installed version.
extern const providers::Provider<std::shared_ptr<FeedbackService>> feedbackServiceProvider;

// One register: building loads it; a save sets loading, saves and reloads, and ends in the new list or the
// error state (nothing is thrown to the caller).
template<typename T> class RegisterNotifier : public providers::AsyncNotifier<QList<T>>
{
public:
    using Getter = QCoro::Task<Result<QList<T>>> (HelpdeskRepository::*)();
    using Saver = QCoro::Task<Result<void>> (HelpdeskRepository::*)(T);

    RegisterNotifier(Getter get, Saver save)
        : m_get(get)
        , m_save(save)
    {
    }

    QCoro::Task<QList<T>> build(providers::Ref ref) override
    {
        m_repository = ref.watch(helpdeskRepositoryProvider);
        co_return providers::valueOrThrow(co_await ((*m_repository).*m_get)());
    }

    QCoro::Task<void> save(T record)
    {
        co_await this->guard(saveAndReload(m_repository, m_get, m_save, std::move(record)));
    }

    // Changes an entry's status and remark, then reads the register again; also when the entry was removed
    // or answered meanwhile, so that the list shows it as it is. The failure's text, empty when saved; any
    // other failed change leaves the list as it was.
    QCoro::Task<QString> updateStatus(HelpdeskRegister which, HelpdeskStatusChange change)
    {
        const std::shared_ptr<HelpdeskRepository> repository = m_repository;
        const Result<void> changed = co_await repository->updateStatus(which, std::move(change));
        const QString failure = changed ? QString() : changed.error().message();
        if (changed || failure == kRegisterEntryChanged || failure == kRegisterEntryGone) {
            co_await this->guard(reload(repository, m_get));
        }
        co_return failure;
    }

private:
    static QCoro::Task<QList<T>> reload(std::shared_ptr<HelpdeskRepository> repository, Getter get)
    {
        co_return providers::valueOrThrow(co_await ((*repository).*get)());
    }

    static QCoro::Task<QList<T>> saveAndReload(std::shared_ptr<HelpdeskRepository> repository, Getter get, Saver save,
                                               T record)
    {
        const Result<void> saved = co_await ((*repository).*save)(std::move(record));
        if (!saved) {
            throw providers::FailureError(saved.error());
        }
        co_return providers::valueOrThrow(co_await ((*repository).*get)());
    }

    Getter m_get;
    Saver m_save;
    std::shared_ptr<HelpdeskRepository> m_repository;
};

class ComplaintsNotifier : public RegisterNotifier<Complaint>
{
public:
    ComplaintsNotifier();
    QCoro::Task<void> saveComplaint(Complaint complaint) { return save(std::move(complaint)); }
};

class SuggestionsNotifier : public RegisterNotifier<Suggestion>
{
public:
    SuggestionsNotifier();
    QCoro::Task<void> saveSuggestion(Suggestion suggestion) { return save(std::move(suggestion)); }
};

class ServiceRequestsNotifier : public RegisterNotifier<ServiceRequest>
{
public:
    ServiceRequestsNotifier();
    QCoro::Task<void> saveServiceRequest(ServiceRequest request) { return save(std::move(request)); }
};

extern const providers::AsyncNotifierProvider<ComplaintsNotifier, QList<Complaint>> complaintsProvider;
extern const providers::AsyncNotifierProvider<SuggestionsNotifier, QList<Suggestion>> suggestionsProvider;
extern const providers::AsyncNotifierProvider<ServiceRequestsNotifier, QList<ServiceRequest>> serviceRequestsProvider;

// The installed version as the feedback names it: "<version>+<build>", empty when unknown.
QString installedVersionText(providers::Ref &ref);

} // namespace veltra::helpdesk
