#pragma once

#include "drivefileelement.h"

#include <QJsonArray>

// The fixed folders of a Drive account. My Drive is listed as the folder "root"; the special
// folders list with a query of their own; a shared drive lists its id as parent.

class DriveRootElement : public DriveFileElement
{
public:
    explicit DriveRootElement(const QUuid &accountId);
    bool showsInfo() const override { return false; }
    bool isModifiable() const override { return false; }
    bool canShareLink() const override { return false; }
    bool isMyDrive() const override { return true; }
};

// A folder that lists with a fixed query instead of a parent id.
class SpecialDriveElement : public DriveFileElement
{
public:
    SpecialDriveElement(const QUuid &accountId, const QString &id, const QString &name, const QString &query,
                        const std::optional<QString> &queryFields = std::nullopt);
    const QString query;
    const std::optional<QString> queryFields;

    bool isContainer() const override { return false; }
    bool showsInfo() const override { return false; }
    bool isModifiable() const override { return false; }
    bool canShareLink() const override { return false; }
    bool isSpecialFolder() const override { return true; }
};

class SharedWithMeDriveElement : public SpecialDriveElement
{
public:
    explicit SharedWithMeDriveElement(const QUuid &accountId);
};

class StarredDriveElement : public SpecialDriveElement
{
public:
    explicit StarredDriveElement(const QUuid &accountId);
};

// Dropping rows of the same account here trashes them without asking; local files and rows of
// other accounts are not taken.
class TrashDriveElement : public SpecialDriveElement
{
public:
    explicit TrashDriveElement(const QUuid &accountId);
    bool isContainer() const override { return true; }
    void receiveFile(const QUrl &url, bool move) override;
    void receiveFiles(const QList<QUrl> &urls, bool move) override;
    void receiveElements(const FileElementList &elements, bool move) override;
    void receiveFromOtherAccount(const FileElementList &elements) override;
};

// The Shared Drives folder: one row per shared drive, in the order the service gave them.
class DrivesDriveElement : public SpecialDriveElement
{
public:
    explicit DrivesDriveElement(const QUuid &accountId);
    void refreshChildren(bool expanding) override;
    // Replaces the rows with one per drive (none: empties them) and asks for a redraw.
    void setDrives(const std::optional<QJsonArray> &drives);
};

// The root row of one shared drive.
class DriveDriveElement : public DriveFileElement
{
public:
    DriveDriveElement(const QUuid &accountId, const QString &id, const QString &name);
    bool showsInfo() const override { return false; }
    bool isModifiable() const override { return false; }
    bool canShareLink() const override { return false; }
};
