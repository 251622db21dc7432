#pragma once

// Role of the root element of every account: whether the account's tree can be used.
class AccountElement
{
public:
    virtual ~AccountElement() = default;
    virtual bool enabled() const = 0;
};
