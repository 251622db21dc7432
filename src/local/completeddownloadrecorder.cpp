/*
 * Keeps one registered recorder for the whole process; a recorder that is destroyed clears the
 * slot only if it is the registered one.
 */
#include "completeddownloadrecorder.h"

namespace {
CompletedDownloadRecorder *s_current = nullptr;
}

CompletedDownloadRecorder::~CompletedDownloadRecorder()
{
    if (s_current == this)
        s_current = nullptr;
}

CompletedDownloadRecorder *CompletedDownloadRecorder::current()
{
    return s_current;
}

void CompletedDownloadRecorder::setCurrent(CompletedDownloadRecorder *recorder)
{
    s_current = recorder;
}
