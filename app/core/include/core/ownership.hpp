// Who besides this user can change a file or folder. A model file that
// another user can rewrite, or a helper folder another user can fill, is
// code or data we would run on their word.
//
//   TRY_VOID(core::check_private_entry(models_dir, "the model folder"));
//   if (core::path_is_trusted(libexec / name)) run(...);
//
// No state; any thread.
#pragma once
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace core {

// `path` (a link is followed) belongs to root or this user and other users
// cannot write it. Errors: "refused {what} {path}: it is writable by other
// users", "refused {what} {path}: it belongs to another user", or the
// system's text when it cannot be read.
[[nodiscard]] Status check_private_entry(const std::filesystem::path& path, std::string_view what);

// Every step of the absolute `path`, from "/" down to the entry itself,
// belongs to root or this user and is writable by neither its group nor
// others; a link anywhere on the way is refused. A folder with the sticky
// bit (such as /tmp) may be writable by all: nobody else can rename or
// remove what is ours in it.
bool path_is_trusted(const std::filesystem::path& path);

}  // namespace core
