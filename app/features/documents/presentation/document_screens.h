#pragma once

#include "features/documents/domain/document_file.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace veltra::providers {
class ProviderContainer;
class ProviderSubscription;
} // namespace veltra::providers
namespace veltra::presentation {
class DataList;
class KitTableModel;
class ScreenFrame;
class VeltraPrimaryButton;
} // namespace veltra::presentation

namespace veltra::documents {

using Navigate = std::function<void(const QString &location)>;

// "2.50 MB" style sizes of the list and "12.5 KB" of the preview and upload.
QString documentSizeMb(qint64 bytes);
QString documentSizeKb(qint64 bytes);
// The list's second line: category, size, and the upload day.
QString documentListLine(const DocumentFile &file);
// The content type sent for a chosen file, by its extension; none for the other kinds.
std::optional<QString> uploadContentType(const QString &fileName);

// Six cards leading to the upload and to the list, whole or by category or favourites.
class DocumentsDashboardScreen : public QWidget
{
    Q_OBJECT
public:
    DocumentsDashboardScreen(Navigate go, QWidget *parent = nullptr);
};

class DocumentListScreen : public QWidget
{
    Q_OBJECT
public:
    DocumentListScreen(providers::ProviderContainer &container, Navigate push, QString category, bool favoritesOnly,
                       QWidget *parent = nullptr);
    ~DocumentListScreen() override;

    // The documents shown, in order.
    const QList<DocumentFile> &shown() const { return m_shown; }
    QString panelText() const;
    void reload();
    void toggleFavoriteAt(int row);
    void openAt(int row);

private:
    void render();

    providers::ProviderContainer &m_container;
    Navigate m_push;
    QString m_category;
    bool m_favoritesOnly = false;
    presentation::DataList *m_list = nullptr;
    presentation::KitTableModel *m_model = nullptr;
    QList<DocumentFile> m_shown;
    std::vector<providers::ProviderSubscription> m_subscriptions;
};

class DocumentPreviewScreen : public QWidget
{
    Q_OBJECT
public:
    DocumentPreviewScreen(providers::ProviderContainer &container, QString id, Navigate go, QWidget *parent = nullptr);

    // Asked before a delete; tests replace it.
    std::function<bool(QWidget *parent)> confirmDelete;

    std::optional<DocumentFile> document() const { return m_document; }
    QString bodyText() const;
    QString chipsText() const;
    void openDocument();
    void deleteDocument();

private:
    void load();
    void show(const DocumentFile &file);

    providers::ProviderContainer &m_container;
    QString m_id;
    Navigate m_go;
    presentation::ScreenFrame *m_frame = nullptr;
    QLabel *m_chips = nullptr;
    QLabel *m_body = nullptr;
    QPushButton *m_open = nullptr;
    QPushButton *m_delete = nullptr;
    std::optional<DocumentFile> m_document;
};

class DocumentUploadScreen : public QWidget
{
    Q_OBJECT
public:
    struct Params
    {
        std::optional<QString> category;
        std::optional<QString> kind;
        std::optional<QString> ownerId;
        bool lockCategory = false;
    };

    DocumentUploadScreen(providers::ProviderContainer &container, Params params, Navigate go, QWidget *parent = nullptr);
    ~DocumentUploadScreen() override;

    QString contextText() const;
    QString titleText() const;
    void setTitleText(const QString &title);
    QString category() const;
    std::optional<QString> kind() const;
    bool categoryLocked() const { return m_locked; }
    // The file dialog, then its first file.
    void chooseFile();
    // The chosen file as the dialog would give it.
    void setChosenFile(const QString &fileName, const QByteArray &bytes);
    QString chosenText() const;
    void upload();
    bool isBusy() const { return m_busy; }
    // The last message shown (toast text).
    QString lastMessage() const { return m_lastMessage; }

private:
    void setBusy(bool busy);
    void renderContext();
    void say(const QString &text, bool error, int durationMs = 4000);

    providers::ProviderContainer &m_container;
    Navigate m_go;
    std::optional<QString> m_ownerId;
    bool m_locked = false;
    bool m_busy = false;
    QString m_school;
    // The names shown for the school and the student, once read (never their ids).
    QString m_schoolName;
    QString m_ownerName;
    std::optional<QString> m_initialKind;
    QLabel *m_context = nullptr;
    QLineEdit *m_title = nullptr;
    QComboBox *m_category = nullptr;
    QLabel *m_lockedCategory = nullptr;
    QComboBox *m_kind = nullptr;
    QLabel *m_chosen = nullptr;
    presentation::VeltraPrimaryButton *m_upload = nullptr;
    QString m_session = QStringLiteral("—");
    std::vector<providers::ProviderSubscription> m_subscriptions;
    QString m_fileName;
    QByteArray m_bytes;
    QString m_lastMessage;
};

} // namespace veltra::documents
