#pragma once

#include "localfileelement.h"
#include "localsearch.h"
#include "model/accountelement.h"
#include "model/debounced.h"

#include <atomic>
#include <memory>
#include <optional>

// The root row of a local-folder account. It runs the account's search: the walk happens on a
// worker thread and its hits replace the children on the main thread, while the normal listing
// waits in `cachedChildren` until the search ends. A newer search or stopSearching() makes the
// results of an older one never apply.
class LocalAccountElement : public LocalFileElement, public AccountElement
{
public:
    LocalAccountElement(const QUuid &accountId, const QByteArray &path);
    ~LocalAccountElement() override;

    // False once the folder is lost, and while it is being looked for after it moved.
    bool enabled() const override { return m_enabled && !m_relocating; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isRelocating() const { return m_relocating; }
    void setRelocating(bool relocating) { m_relocating = relocating; }

    // Runs search() 0.3 s after the last request.
    Debounced<QString> debouncedSearch;
    // The listing from before the first search, while results stand in `children`.
    std::optional<IndexedArray<FileElementPtr>> cachedChildren;
    bool isSearching() const { return m_cancel != nullptr; }

    void search(const QString &text) override;
    void requestSearch(const QString &text) override;
    void stopSearching() override;
    void refreshChildren(bool expanding) override;
    void insertChild(const FileElementPtr &element, qsizetype index) override;
    void removeChild(const FileElementPtr &element) override;
    void removeChild(const QString &name) override;
    void rebaseDescendants(const QByteArray &oldBase, const QByteArray &newBase) override;

    static constexpr int searchResultLimit = 250;

protected:
    IndexedArray<FileElementPtr> &listingTarget() override
    {
        return cachedChildren ? *cachedChildren : children;
    }

private:
    void applyResults(quint64 generation, const LocalSearchResult &result);

    bool m_enabled = true;
    bool m_relocating = false;
    quint64 m_searchGeneration = 0;
    std::shared_ptr<std::atomic_bool> m_cancel;
};
