// Record ids and "now" for storage.
//   store::gen_id("tag")  -> "tag-1765843200123456789"
//   store::now_millis()   -> milliseconds since the Unix epoch (0 before it)
// Both are safe to call from any thread.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace store {

// prefix, "-", nanoseconds since the Unix epoch in decimal. Within one process
// the number strictly increases, so two ids made in the same nanosecond (or
// after the clock stepped back) still differ.
std::string gen_id(std::string_view prefix);

std::int64_t now_millis();

}  // namespace store
