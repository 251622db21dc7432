#pragma once

#include <memory>

class AccountService;
class DragListener;

// The program's drag listener on the session's real drag observation (X11), with the drop pane
// over `accounts` and "drag shows app" acting on the current presentation. Where drags in other
// programs cannot be seen it says so once in the log and in the preferences, and does nothing.
std::unique_ptr<DragListener> makeDragListener(AccountService *accounts);
