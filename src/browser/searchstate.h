#pragma once

#include <QString>

// The browser's search texts, shared by every view controller of the process: the committed text
// (confirmed with Return) and the pending text (the field's contents while typing).
struct SearchState
{
    QString committed;
    QString pending;

    bool isActive() const { return !committed.isEmpty() || !pending.isEmpty(); }
    static SearchState &shared();
};
