// What the filing modules' records share when written as JSON.
#pragma once
#include <optional>

#include "core/json.hpp"

namespace ai_records {

// The value, or null for none.
template <class T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace ai_records
