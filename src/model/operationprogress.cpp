/*
 * Keeps the process-wide OperationProgress implementation; instance() gives null until
 * setInstance() registers one.
 */
#include "operationprogress.h"

namespace {
OperationProgress *s_progress = nullptr;
}

OperationProgress *OperationProgress::instance()
{
    return s_progress;
}

void OperationProgress::setInstance(OperationProgress *progress)
{
    s_progress = progress;
}
