#pragma once

#include "driveclient.h"
#include "model/appvisibility.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

class ChangesDelegate;

// Remembers a position in the account's change log while the window is away and, when it comes
// back, lists the changes since then and tells the delegate which folders they touched. Nothing
// is polled on a timer; the account calls visibilityChanged() whenever the window's visibility
// changes. Failed requests change nothing and are retried at the next return to the front.
// Main thread only.
class DriveChangesService : public QObject
{
    Q_OBJECT

public:
    DriveChangesService(DriveClient *client, QUuid accountId, QObject *parent = nullptr);

    // Not owned; whoever owns the delegate clears it here before the delegate goes.
    void setDelegate(ChangesDelegate *delegate);
    ChangesDelegate *delegate() const;
    // Answers whether search results are showing; while they are, nothing is refreshed.
    void setSearchingHook(std::function<bool()> searching);

    std::optional<QString> startPageToken() const { return m_startPageToken; }
    QUuid accountId() const { return m_accountId; }

    void visibilityChanged(AppVisibility to);
    // Asks for the current position of the change log and keeps it; `completion` runs after a
    // token arrived.
    void fetchStartPageToken(std::function<void()> completion = {});
    // Lists one page of changes from `pageToken` and follows the next pages.
    void listChanges(const QString &pageToken);

private:
    void filesChanged(const QStringList &fileIds);
    void report(QSet<QString> folderIds);

    QPointer<DriveClient> m_client;
    QUuid m_accountId;
    std::optional<QString> m_startPageToken;
    std::optional<QString> m_rootFolderId; // My Drive's real id, once learnt
    ChangesDelegate *m_delegate = nullptr;
    std::function<bool()> m_searching;
};
