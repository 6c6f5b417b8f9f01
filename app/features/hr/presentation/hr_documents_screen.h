#pragma once

#include "core/providers/provider_container.h"

#include <QWidget>

#include <vector>

class QPushButton;

namespace veltra::hr {

class HrRowList;
struct HrDocument;

// The school's register of employee papers: files uploaded and linked to an employee, or entries that only
// record that a paper exists; opened outside, marked verified.
class HrDocumentsScreen : public QWidget
{
    Q_OBJECT
public:
    explicit HrDocumentsScreen(providers::ProviderContainer &container, QWidget *parent = nullptr);
    ~HrDocumentsScreen() override;

    HrRowList *list() const { return m_list; }
    QPushButton *addButton() const { return m_add; }
    void openDocumentDialog();
    // Opens the document's address outside when it is a web address or one of the file storage's own (then
    // through a fresh address of the stored file, from `storagePath` when the entry names it); otherwise says
    // it is refused.
    void openDocument(const QString &address, const QString &storagePath = {});
    void verifyDocument(const QString &documentId);

private:
    void showDocuments(const std::vector<HrDocument> &documents);

    providers::ProviderContainer &m_container;
    HrRowList *m_list;
    QPushButton *m_add;
    std::vector<HrDocument> m_documents;
    std::vector<providers::ProviderSubscription> m_subscriptions;
};

} // namespace veltra::hr
