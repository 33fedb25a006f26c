#pragma once
// The names and the statuses of a bulk run's rows, each in list order.
#include <QString>
#include <vector>

#include "directory/bulk_runner.h"

namespace tavimor::testing {

inline std::vector<QString> names_of(const std::vector<BulkResult>& results) {
    std::vector<QString> out;
    for (const auto& r : results) out.push_back(r.name);
    return out;
}

inline std::vector<QString> statuses_of(const std::vector<BulkResult>& results) {
    std::vector<QString> out;
    for (const auto& r : results) out.push_back(r.status);
    return out;
}

}  // namespace tavimor::testing
