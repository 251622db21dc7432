#pragma once

#include "transferstate.h"

class Account;
class QObject;

// The presentation of the browser (the panel under the tray icon, or the detached window), through
// which the rest of the program shows, hides, pins and informs the window without knowing which
// form is active. Main thread only.
class AppUI
{
public:
    virtual ~AppUI() = default;

    // The current presentation, or null before start-up created one.
    static AppUI *current();
    static void setCurrent(AppUI *ui);

    virtual int appType() const = 0;
    virtual QObject *windowController() const = 0;
    virtual void accountsLoaded() = 0;
    virtual void accountAdded(Account *account) = 0;
    virtual void accountRemoved() = 0;
    virtual void show() = 0;
    virtual void close() = 0;
    virtual void toggle() = 0;
    virtual void pin() = 0;
    virtual void unpin() = 0;
    virtual bool isVisibleOnScreen() const = 0;
    virtual bool isVisible() const = 0;
    virtual void showTransferState(TransferState state) = 0;
};
