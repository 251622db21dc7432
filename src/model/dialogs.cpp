/*
 * Keeps the dialogs implementation in one file-level pointer, replaced by setInstance.
 */
#include "dialogs.h"

namespace {
Dialogs *s_dialogs = nullptr;
}

Dialogs *Dialogs::instance()
{
    return s_dialogs;
}

void Dialogs::setInstance(Dialogs *dialogs)
{
    s_dialogs = dialogs;
}
