// The copilot card as a desktop window: made on first use, hidden, never
// focused by showing. Main thread only.
#pragma once
#include <memory>

#include "desktop/app.hpp"
#include "shell/copilot.hpp"

namespace desktop {

WindowSpec copilot_window_spec();
std::shared_ptr<copilot::CopilotWindow> make_copilot_window(App& app);

}  // namespace desktop
