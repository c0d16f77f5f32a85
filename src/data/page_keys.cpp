/*
 * Turns a list of row ids into ready SQL conditions, cut into groups so that neither an IN list
 * nor a statement grows too large.
 */
#include "data/page_keys.h"

#include <algorithm>

namespace data {

std::vector<std::string> keyConditions(std::string_view column, std::vector<std::int64_t> keys) {
    // The database takes at most 1500 values in one IN list.
    constexpr std::size_t kPerList = 1000;
    // Sorted first because std::unique removes only neighbouring duplicates.
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<std::string> conditions;
    // With 3500 distinct keys the first condition joins three lists of 1000 with OR, and the
    // second holds one list of 500.
    for (std::size_t group = 0; group < keys.size(); group += kKeysPerStatement) {
        const std::size_t end = std::min(keys.size(), group + kKeysPerStatement);
        std::string condition = "(";
        for (std::size_t list = group; list < end; list += kPerList) {
            if (list != group) condition += " OR ";
            condition.append(column).append(" IN (");
            for (std::size_t i = list; i < std::min(end, list + kPerList); ++i) {
                if (i != list) condition += ", ";
                condition += std::to_string(keys[i]);
            }
            condition += ")";
        }
        conditions.push_back(condition + ")");
    }
    return conditions;
}

}  // namespace data
