#include "rowstatus.h"

#include <vector>

namespace {
std::vector<RowStatus::Provider> &providers()
{
    static std::vector<RowStatus::Provider> list;
    return list;
}
} // namespace

void RowStatus::addProvider(Provider provider)
{
    providers().push_back(std::move(provider));
}

RowStatus RowStatus::forElement(const FileElement &element, bool hovered)
{
    for (const auto &provider : providers()) {
        if (auto status = provider(element, hovered))
            return *status;
    }
    return {};
}
