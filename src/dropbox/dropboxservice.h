#pragma once

#include "dropboxticket.h"
#include "transfers/transferbackend.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>

class Account;
class DropboxAccountElement;
class DropboxClient;
class DropboxFileElement;
class FileElement;
class FileServiceDelegate;
class TransferDelegate;
class TransferPipeline;
enum class Sort : int;

// The one object per Dropbox account through which folder listings (with list cursors, so that
// later listings bring only the changes), searches, deletions and moves go, and which runs the
// account's download and upload pipelines as their TransferBackend. Results arrive on the main
// thread.
//
// Deletions and moves report what the service refused: those elements stay where they were, and
// one alert names them with the service's reason. Batch jobs are followed until they complete.
// Main thread only.
class DropboxService : public QObject, public TransferBackend
{
    Q_OBJECT
public:
    DropboxService(DropboxClient *client, const QUuid &accountId, QObject *parent = nullptr);
    ~DropboxService() override;

    const QUuid accountId;
    DropboxClient *client() const;
    TransferPipeline *pipeline() const { return m_pipeline.get(); }

    // The running search of the account (one at a time).
    DropboxTicket searchTicket;
    // How often a batch job's check route is asked, and how long to wait between asks.
    int jobPollIntervalMs = 500;
    int maxJobPolls = 600;

    void setFileServiceDelegate(FileServiceDelegate *delegate);
    FileServiceDelegate *fileServiceDelegate() const { return m_delegate; }
    void setTransferDelegate(TransferDelegate *delegate);
    void setAccount(const std::shared_ptr<Account> &account);
    std::shared_ptr<Account> account() const { return m_account.lock(); }
    std::shared_ptr<DropboxAccountElement> accountElement() const;
    Sort sort() const;

    using ChildrenCompletion = std::function<void(const QList<std::shared_ptr<FileElement>> &)>;

    // Lists the folder: the first time (or after its cursor was cleared or reset) from scratch,
    // later only the changes since the last listing, which are merged into its children. The
    // completion runs after every page with the children so far, and once after a failure.
    void loadChildren(const std::shared_ptr<DropboxFileElement> &folder, ChildrenCompletion completion = {});
    // Brings every expanded folder of the account up to date (the window came to the front).
    void refreshExpandedFolders();

    // Full (`quick` false) or quick search of the account; the results become the account
    // element's children. A page token continues an earlier search.
    void search(const std::shared_ptr<DropboxAccountElement> &root, const QString &text, bool quick,
                const QString &pageToken = {});

    // Asks the user first unless `confirmed`.
    void remove(const QList<std::shared_ptr<FileElement>> &elements, bool confirmed);
    void deleteElements(const QList<std::shared_ptr<FileElement>> &elements);
    void moveElements(const QList<std::shared_ptr<FileElement>> &elements,
                      const std::shared_ptr<DropboxFileElement> &destination);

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

    // One alert for what the service refused: "“name” could not be …" or "N of M items could not
    // be …", with a line per element naming it and the service's reason.
    static void alertFailures(const QString &failureVerb, const QStringList &lines, qsizetype total,
                              const QString &singleName);

private:
    void listPage(const std::shared_ptr<DropboxFileElement> &folder, bool fresh,
                  ChildrenCompletion completion, bool all,
                  std::function<void(const QString &error)> finished);
    // Follows an async batch job (delete or move) until it completes; `done` gets the entries'
    // results, or the job's error.
    void followJob(const QString &checkRoute, const QJsonObject &launch,
                   std::function<void(const QJsonArray &entries, const QString &error)> done, int polls = 0);
    void finishDelete(const QList<std::shared_ptr<FileElement>> &elements, const QJsonArray &entries,
                      const QString &error);

    QPointer<DropboxClient> m_client;
    std::unique_ptr<TransferPipeline> m_pipeline;
    FileServiceDelegate *m_delegate = nullptr;
    std::weak_ptr<Account> m_account;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
