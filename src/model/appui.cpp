/*
 * Keeps the current presentation in one file-level pointer, replaced by setCurrent.
 */
#include "appui.h"

namespace {
AppUI *s_current = nullptr;
}

AppUI *AppUI::current()
{
    return s_current;
}

void AppUI::setCurrent(AppUI *ui)
{
    s_current = ui;
}
