// Structural check of a whisper model file before whisper.cpp reads it: the
// library trusts its input (a forged header can make it allocate without
// bound or write past a fixed array), so nothing reaches it unchecked.
#pragma once
#include <string>

#include "core/result.hpp"

namespace transcribe {

// Errors are short details ("model file is empty", "not a whisper model
// file (bad magic)", ...) that the caller puts after "failed to load model: ".
[[nodiscard]] Status check_model_file(const std::string& path);

}  // namespace transcribe
