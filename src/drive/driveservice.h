#pragma once

#include "drivebatchresult.h"
#include "driveclient.h"
#include "drivequery.h"
#include "driveticket.h"
#include "transfers/transferbackend.h"

#include <QJsonArray>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class Account;
class DriveAccountElement;
class DriveChangesService;
class DriveClient;
class DriveFileElement;
class DriveTransfers;
class FileElement;
class FileServiceDelegate;
class TransferDelegate;
class TransferPipeline;
enum class Sort : int;

// The one object per Google Drive account through which listings, searches, shared-drive
// listings and the batch operations (trash, delete, star, move) go, and which runs the
// account's download and upload pipelines as their TransferBackend. Results arrive on the main
// thread; listings become DriveFileElements that replace a folder's children in one assignment,
// after which the file-service delegate is asked to redraw.
//
// Batch operations read every part's answer: the elements whose call was refused stay as they
// were, and one alert names them with the service's reason. Main thread only.
class DriveService : public QObject, public TransferBackend
{
    Q_OBJECT
public:
    // Listing field mask. md5Checksum is asked for so that downloads can be verified, parents so
    // that a row shown outside its folder (Starred, a search) can be moved out of it.
    static const QString queryFields;
    static const QString trashQueryFields;
    static const QString newFileQueryFields;
    static const QString orderByFolderAndName;
    static const QString orderByFolderAndNameDesc;
    static const QString orderByModifiedTime;

    DriveService(DriveClient *client, const QUuid &accountId, QObject *parent = nullptr);
    ~DriveService() override;

    const QUuid accountId;
    DriveClient *client() const { return m_client.data(); }
    DriveChangesService *changesService() const { return m_changes.get(); }
    TransferPipeline *pipeline() const { return m_pipeline.get(); }

    // The last folder listing or search sent, and the last shared-drive listing.
    DriveTicket queryTicket;
    DriveTicket listQueryTicket;

    // Also becomes the change service's delegate when it takes that role too.
    void setFileServiceDelegate(FileServiceDelegate *delegate);
    FileServiceDelegate *fileServiceDelegate() const { return m_delegate; }
    void setTransferDelegate(TransferDelegate *delegate);

    // The account, read for its sort order and root; weak.
    void setAccount(const std::shared_ptr<Account> &account);
    std::shared_ptr<Account> account() const { return m_account.lock(); }
    std::shared_ptr<DriveAccountElement> accountElement() const;
    Sort sort() const;

    using ChildCallback = std::function<void(const std::shared_ptr<FileElement> &)>;
    using ChildrenCompletion = std::function<void(const QList<std::shared_ptr<FileElement>> &)>;

    void loadChildren(const std::shared_ptr<DriveFileElement> &folder,
                      const std::optional<QString> &pageToken, bool expanding, bool fetchAllPages,
                      ChildCallback perChild = {}, ChildrenCompletion completion = {});
    // The files whose name or content holds `text` (never folders, never trashed), shown as the
    // account element's children. Abandons the listing or search still under way.
    void search(const std::shared_ptr<DriveAccountElement> &accountElement, const QString &text,
                const std::optional<QString> &pageToken, std::optional<int> pageSize, bool fetchAllPages,
                ChildrenCompletion completion = {});
    void listSharedDrives(std::function<void(const std::optional<QJsonArray> &drives)> completion);
    // One result per query, in order; a single query goes alone.
    void executeBatch(const QList<DriveQuery> &queries,
                      std::function<void(const QList<DriveBatchResult> &results)> completion);
    void remove(const QList<std::shared_ptr<FileElement>> &elements, bool confirmed, bool permanently);
    void toggleStarred(const QList<std::shared_ptr<FileElement>> &elements);
    void reloadStarred();
    void reloadTrash();
    void move(const QList<std::shared_ptr<FileElement>> &elements,
              const std::shared_ptr<DriveFileElement> &destination);
    void downloadFinished(const QString &id);

    // The query of a folder listing, as loadChildren sends it.
    DriveQuery listingQuery(const DriveFileElement &folder, const std::optional<QString> &pageToken,
                            bool expanding) const;
    static DriveQuery searchQuery(const QString &text, const std::optional<QString> &pageToken,
                                  std::optional<int> pageSize, bool fetchAllPages);

    // Asks the delegate to redraw, when there is one.
    void refreshFiles();

    // TransferBackend
    Started download(const std::shared_ptr<CloudFileElement> &element, const QString &filePath,
                     ProgressHandler progress, DownloadHandler done) override;
    std::shared_ptr<CloudFileElement> makeUploadElement(const std::shared_ptr<CloudFileElement> &folder,
                                                        const QUrl &fileUrl) override;
    Started upload(const std::shared_ptr<CloudFileElement> &uploadElement, const QUrl &fileUrl,
                   ProgressHandler progress, UploadHandler done) override;
    void listAllChildren(const std::shared_ptr<CloudFileElement> &folder, ListHandler done) override;
    void createFolder(const std::shared_ptr<CloudFileElement> &parent, const QString &name,
                      FolderHandler done) override;

    // One alert for the parts of a batch that were refused: "“name” could not be …" or
    // "N of M items could not be …", each line naming an element and the service's reason.
    static void alertFailures(const QString &failureVerb, const QStringList &lines, qsizetype failed,
                              qsizetype total, const QString &singleName);

private:
    // False when the answer holds no file list (nothing changes then).
    bool applyListing(const std::shared_ptr<DriveFileElement> &folder,
                      const std::optional<QString> &pageToken, const std::optional<QString> &searchText,
                      const QJsonObject &result, const ChildCallback &perChild,
                      const ChildrenCompletion &completion);

    QPointer<DriveClient> m_client;
    std::unique_ptr<DriveChangesService> m_changes;
    std::unique_ptr<DriveTransfers> m_transfers;
    std::unique_ptr<TransferPipeline> m_pipeline;
    FileServiceDelegate *m_delegate = nullptr;
    quint64 m_querySerial = 0; // of the call queryTicket holds
    std::weak_ptr<Account> m_account;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
