#pragma once

#include "brand.h"
#include "indexedarray.h"

#include <QDateTime>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class Account;
class FileElement;

using FileElementPtr = std::shared_ptr<FileElement>;
using FileElementWeak = std::weak_ptr<FileElement>;
using FileElementList = QList<FileElementPtr>;

// Drag-operation bits as the model keeps them; the toolkit boundary converts to Qt's actions.
namespace DragOperation {
constexpr int copy = 1;
constexpr int link = 2;
constexpr int generic = 4;
constexpr int move = 16;
} // namespace DragOperation

// A node of the element tree: an account root, a folder, a file or a placeholder row.
//
// Ownership: a parent owns its children (shared pointers in `children`); `parent` and `account`
// are weak. Removing an element from its parent's list frees its subtree unless something else
// holds it. Every operation runs on the main thread.
class FileElement : public std::enable_shared_from_this<FileElement>
{
public:
    FileElement(const QUuid &accountId, const QString &id, const QString &name, const QString &iconLink,
                bool isFolder, const std::optional<QDateTime> &lastModifiedDate = std::nullopt,
                const std::optional<QDateTime> &createdDate = std::nullopt,
                std::optional<quint64> size = std::nullopt);
    virtual ~FileElement();

    FileElement(const FileElement &) = delete;
    FileElement &operator=(const FileElement &) = delete;

    const QUuid accountId;
    QString id;
    QString name;
    QString iconLink;
    bool isFolder = false;
    bool skipRefreshNextExpand = false;
    bool childrenAllLoaded = true;
    std::optional<QDateTime> lastModifiedDate;
    std::optional<QDateTime> createdDate;
    std::optional<quint64> size;
    IndexedArray<FileElementPtr> children;
    FileElementWeak parent;
    std::weak_ptr<Account> account;
    // The element's information window, kept so that a second request shows the same window.
    std::shared_ptr<QObject> getInfoWindow;
    qint64 tag = 0;

    virtual bool isPackage() const { return false; }
    virtual bool isExpanded() const { return m_isExpanded; }
    virtual void setExpanded(bool expanded) { m_isExpanded = expanded; }
    virtual bool isContainer() const { return isFolder; }
    virtual bool showsInfo() const { return true; }
    virtual bool isModifiable() const { return true; }

    using ElementCompletion = std::function<void(const FileElementPtr &)>;
    using ImageCompletion = std::function<void(const QImage &)>;
    using IconCompletion = std::function<void(const QIcon &)>;
    using DeliverCompletion = std::function<void(bool ok)>;

    virtual void refreshChildren(bool expanding);
    void refreshExpanded();
    virtual void loadNextPage(const QString &token);
    virtual void notifyChanged();
    virtual void expandInOutline();
    virtual void refreshRow();
    virtual void search(const QString &text);
    virtual void searchMore(const QString &text, const QString &pageToken);
    virtual void requestSearch(const QString &text);
    virtual void stopSearching();
    virtual void removeLoadingPlaceholder();
    virtual void rename(const QString &newName);
    // `confirmed`: the user has already confirmed the removal.
    virtual void remove(bool confirmed, bool permanently);
    virtual void createFolder(const QString &name, ElementCompletion completion);
    virtual void createFile(const QString &name, ElementCompletion completion);
    virtual void receiveFile(const QUrl &url, bool move);
    virtual void receiveFiles(const QList<QUrl> &urls, bool move);
    virtual void receiveElements(const FileElementList &elements, bool move);
    virtual void chooseUpload();
    void showInfo();
    virtual void open();
    virtual void previewImage(bool large, ImageCompletion completion);
    virtual void insertChild(const FileElementPtr &element, qsizetype index);
    virtual void removeChild(const FileElementPtr &element);
    virtual void removeChild(const QString &name);
    void reexpandInOutline();
    void appendChild(const FileElementPtr &element);
    virtual void deliver(const QUrl &folder, DeliverCompletion completion);
    // Sorts the children by `sort`, and the children of expanded children likewise.
    void sortChildren(Sort sort);
    virtual QIcon icon();
    virtual QIcon rowIcon(IconCompletion completion = {});
    virtual QString locationDescription();
    QString locationDescription(const std::optional<QString> &appending);
    virtual std::optional<bool> moveOnDrop(int operationMask) const;

    // Identity is the id alone.
    bool sameId(const FileElement &other) const { return id == other.id; }

    // Sorts a child list in place by the given order (stable). Used by sortChildren(Sort) and by
    // providers that sort a fresh listing before assigning it.
    static void sortElements(QList<FileElementPtr> &elements, Sort sort);

    // Process-wide tag counter. The first element gets tag 1; the counter wraps to 0 when the
    // incremented value reaches the largest signed 64-bit integer.
    static qint64 tagCounter();
    static void setTagCounter(qint64 value);

    // The information window belongs to the user interface, which installs this presenter.
    using InfoPresenter = std::function<void(const FileElementPtr &)>;
    static void setInfoPresenter(InfoPresenter presenter);

private:
    bool m_isExpanded = false;
};

// The image of a built-in icon name (SVG files shipped with the program).
QIcon builtinIcon(const QString &name);

// Lowercase mapping and ordering used by every name comparison: full Unicode lowercase, then code
// point order.
int compareNamesLowercased(const QString &lowerA, const QString &lowerB);
