#pragma once

#include "accountconfig.h"
#include "model/appvisibility.h"
#include "model/fileelement.h"

#include <QObject>

#include <memory>

class FileServiceDelegate;
class TransferDelegate;

// One configured account: a top-level row of the browser. Owns the root element of its subtree,
// whose `account` refers back weakly. Build accounts with Account::create() so that the back
// reference is set. Main thread only.
class Account : public QObject, public std::enable_shared_from_this<Account>
{
    Q_OBJECT
public:
    Account(const QString &name, Brand brand, FileElementPtr rootElement, const QUuid &uuid,
            const std::optional<QString> &altId, Sort sort, bool open);
    ~Account() override;

    template<typename T, typename... Args> static std::shared_ptr<T> create(Args &&...args)
    {
        auto account = std::make_shared<T>(std::forward<Args>(args)...);
        account->rootElement->account = account;
        // Through the base: a subclass may keep its override protected.
        static_cast<Account &>(*account).didCreate();
        return account;
    }

    const QString name;
    const Brand brand;
    const FileElementPtr rootElement;
    const QUuid uuid;
    const std::optional<QString> altId;
    Sort sort;
    bool open;

    AccountConfig config() const { return {uuid, brand, sort, open, altId}; }

    virtual void setFileServiceDelegate(FileServiceDelegate *delegate);
    virtual void setTransferDelegate(TransferDelegate *delegate);
    virtual void visibilityChanged(AppVisibility to, AppVisibility from);
    // `confirmationStyle`: 0 none, 1 the local confirmation, 2 the cloud confirmation.
    virtual void removeElements(const FileElementList &elements, bool permanently, int confirmationStyle);
    // Forwards to removeElements with the provider's confirmation style.
    virtual void trashElements(const FileElementList &elements);
    virtual void sortChanged();

protected:
    // Runs once the account is owned by a shared pointer and the root refers back to it.
    virtual void didCreate() { }
};

using AccountPtr = std::shared_ptr<Account>;

// Sorts the element's children in the order of the account it belongs to; does nothing once that
// account is gone.
void sortChildrenByAccount(FileElement &element);
Q_DECLARE_METATYPE(AccountPtr)
