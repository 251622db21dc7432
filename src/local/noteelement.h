#pragma once

#include "model/fileelement.h"

// A row that tells the user something about the rows around it (a folder that cannot be read,
// search results that were cut). Not a file: it cannot be selected, opened, dragged or shown in
// an information window.
class NoteElement : public FileElement
{
public:
    NoteElement(const QUuid &accountId, const QString &id, const QString &text, const QString &iconName);

    bool showsInfo() const override { return false; }
    bool isModifiable() const override { return false; }
    QIcon icon() override;
    QIcon rowIcon(IconCompletion completion = {}) override;

private:
    QString m_iconName;
};
