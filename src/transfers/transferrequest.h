#pragma once

#include <QString>

#include <functional>
#include <memory>

// A running download or upload request of a cloud service.
//
// Contract for implementations: progress and completion are delivered on the main thread and
// never from inside the call that started the request; after cancel() neither runs again. The
// pipeline may drop its last reference to the request from inside the completion, so an
// implementation must not touch its own state after invoking a callback. Dropping the last
// reference without cancel() must not leave the request running.
class TransferRequest
{
public:
    virtual ~TransferRequest() = default;
    virtual void cancel() = 0;

    // Set by the pipeline right after the request started. The request calls it (through
    // reportWaiting) when the service asked it to wait before trying again, with the wait and a
    // description of what made it wait; progress resumes after the wait.
    std::function<void(qint64 delayMs, const QString &reason)> onWaiting;

protected:
    void reportWaiting(qint64 delayMs, const QString &reason) const
    {
        if (onWaiting)
            onWaiting(delayMs, reason);
    }
};

using TransferRequestPtr = std::shared_ptr<TransferRequest>;
