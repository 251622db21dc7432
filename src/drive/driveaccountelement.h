#pragma once

#include "drivefileelement.h"
#include "model/accountelement.h"
#include "model/debounced.h"

#include <optional>

class DriveRootElement;
class StarredDriveElement;
class TrashDriveElement;

// The root row of a Google Drive account. Holds the fixed folders (My Drive, Shared Drives when
// the account has any, Shared With Me, Starred, Trash) and runs the account's searches: while
// results are shown the normal children wait in `cachedChildren` and are kept up to date there.
class DriveAccountElement : public DriveFileElement, public AccountElement
{
public:
    DriveAccountElement(const QUuid &accountId, DriveService *service, const QString &name);
    ~DriveAccountElement() override;

    // False while the network is unreachable or the account's grant is refused (the row shows
    // offline).
    bool enabled() const override { return m_reachable && !m_signedOut; }
    void setSignedOut(bool signedOut) { m_signedOut = signedOut; }
    bool isSignedOut() const { return m_signedOut; }
    // The network came or went: while it is away the account shows no rows (they wait in
    // `cachedChildren`); when it is back the search that was showing runs again, or the rows come
    // back and the open folders are listed again.
    void reachabilityChanged(bool reachable);

    std::optional<IndexedArray<FileElementPtr>> cachedChildren;
    Debounced<QString> debouncedSearch;
    std::weak_ptr<DriveRootElement> myDriveElement;
    std::weak_ptr<StarredDriveElement> starredElement;
    std::weak_ptr<TrashDriveElement> trashElement;

    bool isContainer() const override { return false; }
    bool showsInfo() const override { return false; }
    bool isModifiable() const override { return false; }
    bool canShareLink() const override { return false; }

    void refreshChildren(bool expanding) override;
    void search(const QString &text) override;
    void searchMore(const QString &text, const QString &pageToken) override;
    void requestSearch(const QString &text) override;
    void stopSearching() override;
    void removeLoadingPlaceholder() override;
    void insertChild(const FileElementPtr &element, qsizetype index) override;
    void removeChild(const FileElementPtr &element) override;
    void removeChild(const QString &name) override;
    void sortChildren() override;
    void applySortChange() override;
    void receiveFile(const QUrl &url, bool move) override;
    void receiveFiles(const QList<QUrl> &urls, bool move) override;
    void receiveElements(const FileElementList &elements, bool move) override;
    void receiveFromOtherAccount(const FileElementList &elements) override;
    // Uploads into the account row land in My Drive, like drops.
    void upload(const QUrl &url, TransferCompletion completion) override;
    void uploadFile(const QUrl &url, TransferCompletion completion) override;
    void uploadFolder(const QUrl &url, TransferCompletion completion) override;
    void notifyTransferRowRemoved() override;

    bool isShowingSearch() const { return cachedChildren.has_value(); }

private:
    void showResultsPlaceholder();
    void typingSearch(const QString &text);

    bool m_reachable = true;
    bool m_signedOut = false;
    // The search the rows show, and whether it was asked for with Return (all results).
    std::optional<QString> m_searchText;
    bool m_searchCommitted = false;
};
