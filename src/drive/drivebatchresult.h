#pragma once

#include "driveerror.h"

#include <QJsonObject>

// The answer to one call of a batch request: its own status and body, or its error.
struct DriveBatchResult
{
    int status = 0; // the part's HTTP status; 0 when the part got no answer
    QJsonObject body;
    DriveError error; // set when the part failed (error status, or the whole batch failed)

    bool ok() const { return !error.isError(); }
};
