#pragma once

// The role of a row that local files can be uploaded into (directly, or into its folder).
class UploadDestinationElement
{
public:
    virtual ~UploadDestinationElement() = default;
};
