/*
 * Records what a local folder asks of its browser delegate: how many refreshes and removal
 * confirmations it asked for, and which elements were expanded, which rows were redrawn, which
 * elements were removed and which pairs were selected as duplicates. Every callback runs at once
 * on the calling thread. The completion of refreshFiles always runs. The onConfirm of
 * confirmRemoval runs only while confirm is true.
 */
#pragma once

#include "model/delegates.h"

#include <QStringList>

// The browser's side of a local folder, recorded: which rows were expanded, redrawn, removed.
// `confirm` decides the answer of the removal confirmation.
class RecordingDelegate : public FileServiceDelegate
{
public:
    int refreshes = 0;
    QList<FileElementPtr> expanded;
    QList<qint64> refreshedRows;
    FileElementList removed;
    QList<std::pair<FileElementPtr, FileElementPtr>> duplicates;
    int confirmations = 0;
    bool confirm = true;

    void refreshFiles(std::function<void()> completion = {}) override
    {
        ++refreshes;
        if (completion)
            completion();
    }
    void elementsRemoved(const FileElementList &elements) override
    {
        removed.append(elements);
        for (const FileElementPtr &e : elements) {
            // Each removed element is also taken out of its parent when that parent still lives,
            // so the tree stays in step with the removal. An element whose parent has expired is
            // only recorded.
            if (const FileElementPtr p = e->parent.lock())
                p->removeChild(e);
        }
    }
    void confirmRemoval(const FileElementList &, const QUuid &, bool,
                        std::function<void()> onConfirm) override
    {
        ++confirmations;
        if (confirm)
            onConfirm();
    }
    void expandElement(const FileElementPtr &element) override { expanded.append(element); }
    void refreshRow(const FileElement &element) override { refreshedRows.append(element.tag); }
    void selectDuplicate(const FileElementPtr &original, const FileElementPtr &duplicate) override
    {
        duplicates.append({original, duplicate});
    }
};
