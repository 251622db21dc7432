#pragma once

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
};

using TransferRequestPtr = std::shared_ptr<TransferRequest>;
