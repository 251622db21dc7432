#pragma once

#include "dropboxfileelement.h"
#include "transfers/uploadelement.h"

// The row of a local file being uploaded into a Dropbox folder; the finished upload's element
// takes its place. Its path is where the file will land.
class DropboxUploadElement : public DropboxFileElement, public UploadElement
{
public:
    DropboxUploadElement(const QUrl &fileUrl, const std::shared_ptr<DropboxFileElement> &destination);
    QUrl fileUrl() const override { return m_fileUrl; }
    bool showsInfo() const override { return false; }
    bool isModifiable() const override { return false; }
    bool canShareLink() const override { return false; }

private:
    const QUrl m_fileUrl;
};
