#pragma once

#include <QString>

// The download folder as the transfer code sees it: the local-folder account that shows the
// user's Downloads directory, if one is configured. That account registers itself here and
// learns the paths of downloads that have just landed, so that it can recognise the file-system
// event of each one. Main thread only.
class CompletedDownloadRecorder
{
public:
    virtual ~CompletedDownloadRecorder();

    virtual void addPendingCompletedDownload(const QString &path) = 0;

    // The registered download folder, or null.
    static CompletedDownloadRecorder *current();
    static void setCurrent(CompletedDownloadRecorder *recorder);
};
