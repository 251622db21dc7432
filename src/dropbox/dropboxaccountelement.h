#pragma once

#include "dropboxfileelement.h"
#include "model/accountelement.h"
#include "model/debounced.h"

#include <QJsonObject>

#include <optional>

// The root row of a Dropbox account (path ""). Lists the account's top folder and runs its
// searches: while results are shown the normal children wait in `cachedChildren` and are kept up
// to date there. While the network is away or the client is signed out the row is disabled.
class DropboxAccountElement : public DropboxFileElement, public AccountElement
{
public:
    DropboxAccountElement(const QUuid &accountId, DropboxService *service, const QString &name);
    ~DropboxAccountElement() override;

    // The options of the full search (Return) and of the quick search while typing.
    static QJsonObject searchOptions();
    static QJsonObject quickSearchOptions();

    bool enabled() const override { return m_reachable && !m_signedOut; }
    void setSignedOut(bool signedOut) { m_signedOut = signedOut; }
    bool isSignedOut() const { return m_signedOut; }
    // The network came or went: while it is away the account shows no rows; when it is back the
    // search that was showing runs again, or the listing comes back and is brought up to date.
    void reachabilityChanged(bool reachable);

    std::optional<IndexedArray<FileElementPtr>> cachedChildren;
    Debounced<QString> debouncedSearch;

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

    bool isShowingSearch() const { return cachedChildren.has_value(); }
    // Search results are showing, or asked for.
    bool hasSearchText() const { return m_searchText.has_value(); }
    void enterSearchMode();

private:
    bool m_reachable = true;
    bool m_signedOut = false;
    std::optional<QString> m_searchText;
    bool m_searchCommitted = false;
};
