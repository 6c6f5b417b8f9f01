#pragma once

// RecordListScreen bound to one record type through its providers: the query (`Q`: searchQuery, archived,
// offset, limit), the list of the current query, the selection and the repository (`Repo`: bulkArchive,
// bulkRestore, bulkDelete and the restore of one record). The members are defined in record_list_of_impl.h,
// which the source of the screen includes to instantiate them once:
//
//     // staff_list_screens.h
//     extern template class presentation::RecordListOf<Staff, StaffQueryParams, StaffRepository>;
//     // staff_list_screens.cpp
//     #include "core/presentation/records/record_list_of_impl.h"
//     template class presentation::RecordListOf<Staff, StaffQueryParams, StaffRepository>;

#include "core/presentation/records/record_list_screen.h"

#include <memory>

namespace veltra::providers {
template<typename T> class FutureProvider;
template<typename T> class Provider;
} // namespace veltra::providers

namespace veltra::presentation {

template<typename R, typename Q, typename Repo> class RecordListOf : public RecordListScreen
{
public:
    struct Binding
    {
        const providers::StateNotifierProvider<RecordQueryNotifier<Q>, Q> &query;
        const providers::FutureProvider<std::vector<R>> &list;
        const SelectionProvider &selection;
        const providers::Provider<std::shared_ptr<Repo>> &repository;
        QCoro::Task<Result<void>> (Repo::*restore)(QString id);
        // The card of a record.
        std::function<RecordRow(const R &)> row;
    };

    // The records shown, in list order.
    const std::vector<R> &records() const { return m_records; }

protected:
    RecordListOf(providers::ProviderContainer &container, RecordNavigation navigation, bool archived, Setup setup,
                 Binding binding, QWidget *parent);

    QString searchText() const override;
    void search(const QString &text) override;
    void applyArchived(bool archived) override;
    void invalidateList() override;
    providers::ProviderSubscription listenList(std::function<void()> changed) override;
    Shown readList() override;
    QStringList shownIds() const override;
    QCoro::Task<Result<void>> bulkCall(QStringList ids, Bulk bulk) override;
    QCoro::Task<Result<void>> restoreCall(QString id) override;

private:
    Binding m_binding;
    std::vector<R> m_records;
};

} // namespace veltra::presentation
