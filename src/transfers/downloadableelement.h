#pragma once

// The role of a row whose content can be downloaded to the local disk.
class DownloadableElement
{
public:
    virtual ~DownloadableElement() = default;
};
