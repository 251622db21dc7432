#pragma once

#include "drivefileelement.h"
#include "transfers/uploadelement.h"

// The row of a local file being uploaded into a Drive folder; the finished upload's element
// takes its place.
class DriveUploadElement : public DriveFileElement, public UploadElement
{
public:
    DriveUploadElement(const QUrl &fileUrl, const std::shared_ptr<DriveFileElement> &destination);
    QUrl fileUrl() const override { return m_fileUrl; }
    bool showsInfo() const override { return false; }
    bool isModifiable() const override { return false; }
    bool canShareLink() const override { return false; }

private:
    const QUrl m_fileUrl;
};
