/*
 * Wires a GoogleDriveAccount to a DriveClient and DriveOAuthAuthorizer whose URLs all point at a
 * FakeProcess server. A single RecordingDelegate serves as both the file-service and the transfer
 * delegate, so tests can count refreshes and inspect removals and confirmations. Tests build a
 * DriveTestAccount and then reach folders through openRoot, myDrive, folder and list, each of
 * which spins the event loop until the service has answered. requests, clearLog, queryOf and
 * parameter read the fake's request log through its control interface, and file reads one file
 * back through the authenticated API to see the server's state.
 */
#pragma once

// A Google Drive account against the fake Drive server, with a delegate that records what the
// service asked of the browser. Shared by the Drive service and element tests.
#include "accounts/account.h"
#include "drive/driveaccountelement.h"
#include "drive/driveclient.h"
#include "drive/drivefixedfolders.h"
#include "drive/driveoauthauthorizer.h"
#include "drive/driveservice.h"
#include "drive/googledriveaccount.h"
#include "fakeprocess.h"
#include "model/delegates.h"
#include "model/loadingelement.h"
#include "model/loadmoreelement.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QTest>
#include <QUrlQuery>

#include <memory>

// Row names, with <more> and <loading> for the placeholder rows.
inline QStringList names(const FileElementList &elements)
{
    // Placeholder rows are told apart by their dynamic type, so every other element contributes
    // its name.
    QStringList out;
    for (const FileElementPtr &e : elements) {
        if (dynamic_cast<LoadMoreElement *>(e.get()))
            out << QStringLiteral("<more>");
        else if (dynamic_cast<LoadingElement *>(e.get()))
            out << QStringLiteral("<loading>");
        else
            out << e->name;
    }
    return out;
}

// Records what the account asks for and answers synchronously, so each completion or confirmation
// runs before the call returns.
class RecordingDelegate : public FileServiceDelegate, public TransferDelegate
{
public:
    int refreshes = 0;
    QList<FileElementList> removed;
    QList<FileElementList> confirmations;
    // When false, confirmRemoval still records the request but never calls onConfirm, which leaves
    // the removal unconfirmed.
    bool confirm = true;

    void refreshFiles(std::function<void()> completion = {}) override
    {
        ++refreshes;
        if (completion)
            completion();
    }
    void elementsRemoved(const FileElementList &elements) override { removed.append(elements); }
    void confirmRemoval(const FileElementList &elements, const QUuid &, bool,
                        std::function<void()> onConfirm) override
    {
        confirmations.append(elements);
        if (confirm)
            onConfirm();
    }
    void expandElement(const FileElementPtr &) override { }
    void refreshRow(const FileElement &) override { }
    void showUploadPanel(std::function<void(const QList<QUrl> &)>) override { }
};

inline DriveSettings fakeDriveSettings(const QString &base)
{
    DriveSettings s;
    s.apiUrl = QUrl(base + QStringLiteral("/drive/v3"));
    s.uploadUrl = QUrl(base + QStringLiteral("/upload/drive/v3"));
    s.batchUrl = QUrl(base + QStringLiteral("/batch/drive/v3"));
    s.tokenUrl = QUrl(base + QStringLiteral("/token"));
    // Short retry delays and only two attempts keep retried requests, and their failures, quick in
    // tests.
    s.retryBaseDelayMs = 20;
    s.maxRetryDelayMs = 200;
    s.maxAttempts = 2;
    s.stallTimeoutMs = 5000;
    return s;
}

// The account, its delegate and the requests the fake saw.
class DriveTestAccount
{
public:
    // Each instance gets a new random account UUID, and the given sort goes into the account's
    // config.
    DriveTestAccount(FakeProcess &fake, QNetworkAccessManager &network, Sort sort = Sort::aZ,
                     const QString &refreshToken = QStringLiteral("test-refresh-token"))
        : m_fake(fake)
    {
        const DriveSettings s = fakeDriveSettings(fake.base());
        auto authorizer = std::make_shared<DriveOAuthAuthorizer>(
            &network, s.tokenUrl, QStringLiteral("drive-client"), QStringLiteral("drive-secret"),
            refreshToken, QStringLiteral("test-access-token"));
        client = std::make_shared<DriveClient>(&network, authorizer, s);
        AccountConfig config;
        config.uuid = QUuid::createUuid();
        config.brand = Brand::googleDrive;
        config.sort = sort;
        account = Account::create<GoogleDriveAccount>(config, QStringLiteral("robin@example.com"), client);
        account->setFileServiceDelegate(&delegate);
        account->setTransferDelegate(&delegate);
    }
    // Members are destroyed after this body in reverse order, the delegate first, so the account
    // is detached from it here before it goes away.
    ~DriveTestAccount()
    {
        account->setFileServiceDelegate(nullptr);
        account->setTransferDelegate(nullptr);
    }

    std::shared_ptr<DriveClient> client;
    std::shared_ptr<GoogleDriveAccount> account;
    RecordingDelegate delegate;

    DriveService *service() const { return account->service(); }
    std::shared_ptr<DriveAccountElement> root() const { return account->root(); }

    // Lists the root (fixed folders) and waits for the shared-drive answer.
    void openRoot()
    {
        root()->refreshChildren(true);
        QTRY_VERIFY(!service()->listQueryTicket.isActive());
    }
    // Returns the first child with that name, or nullptr if none matches or the match is not a
    // DriveFileElement.
    std::shared_ptr<DriveFileElement> child(const std::shared_ptr<FileElement> &folder,
                                            const QString &name) const
    {
        for (const FileElementPtr &c : folder->children) {
            if (c->name == name)
                return std::dynamic_pointer_cast<DriveFileElement>(c);
        }
        return nullptr;
    }
    // Lists the folder the way expanding its row does and waits for the answer.
    bool list(const std::shared_ptr<DriveFileElement> &folder,
              const std::optional<QString> &token = std::nullopt, bool expanding = true)
    {
        // done is captured by reference and set by the completion; the return is false if 10 s
        // pass without it.
        bool done = false;
        service()->loadChildren(folder, token, expanding, false, {},
                                [&done](const FileElementList &) { done = true; });
        return QTest::qWaitFor([&done] { return done; }, 10000);
    }
    std::shared_ptr<DriveFileElement> myDrive()
    {
        // A root with at most one child is taken as not yet listed.
        if (root()->children.count() <= 1)
            openRoot();
        const auto folder = root()->myDriveElement.lock();
        // A folder whose only child is the loading placeholder has not been listed yet; a null
        // folder is returned as it is.
        if (folder && folder->children.count() == 1
            && dynamic_cast<LoadingElement *>(folder->children.first().get()))
            list(folder);
        return folder;
    }
    // A folder of My Drive, listed.
    std::shared_ptr<DriveFileElement> folder(const QString &name)
    {
        // Returns nullptr when My Drive has no child of that name; a folder that is found is
        // listed before it is returned.
        const auto found = child(myDrive(), name);
        if (found)
            list(found);
        return found;
    }

    // Requests the fake saw whose path starts with `prefix`; clearLog() forgets them.
    QJsonArray requests(const QString &prefix) const
    {
        QJsonArray matching;
        const QJsonArray all =
            m_fake.control("GET", QStringLiteral("log"))[QLatin1String("requests")].toArray();
        // Matches by path prefix, so "/drive/v3/files" also returns the requests for single files
        // below it.
        for (const QJsonValue &e : all) {
            if (e[QLatin1String("path")].toString().startsWith(prefix))
                matching.append(e);
        }
        return matching;
    }
    void clearLog() const { m_fake.control("DELETE", QStringLiteral("log")); }
    static QUrlQuery queryOf(const QJsonValue &request)
    {
        // The logged target holds only the path and query, so a dummy scheme and host are
        // prepended to let QUrl parse it.
        return QUrlQuery(
            QUrl(QStringLiteral("http://x") + request[QLatin1String("target")].toString()).query());
    }
    static QString parameter(const QJsonValue &request, const QString &name)
    {
        // Gives an empty string when the parameter is absent.
        return queryOf(request).queryItemValue(name, QUrl::FullyDecoded);
    }
    // The fake's view of one file.
    QJsonObject file(const QString &id,
                     const QString &fields = QStringLiteral("id,name,trashed,starred,parents"))
    {
        // The response body is parsed as JSON, and the fields list decides which properties come
        // back.
        return m_fake
            .authed("GET",
                    QStringLiteral("/drive/v3/files/%1?supportsAllDrives=true&fields=%2").arg(id, fields))
            .json();
    }

private:
    FakeProcess &m_fake;
};
