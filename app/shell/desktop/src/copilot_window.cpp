// copilot::CopilotWindow over desktop::App. X11 has no way to keep a window
// out of other programs' screen captures, so hardening is only "sticky".
#include "copilot_window.hpp"

namespace desktop {
namespace {

// Puts the copilot's window interface on top of an App by forwarding calls under one label. The
// spec carries that same label, so the window that create() makes is the one the later calls
// address. A failed create() reaches the caller as a Status, while the placing, showing and hiding
// calls return void and drop theirs.
constexpr int kTop = 28;

class CopilotCard final : public copilot::CopilotWindow {
 public:
  explicit CopilotCard(App& app) : app_(app) {}
  bool exists() override { return app_.has_window(copilot::kLabel); }
  Status create() override { return app_.create_window(copilot_window_spec()); }
  void position_top_center() override { (void)app_.place_top_center(copilot::kLabel, kTop); }
  void harden() override { (void)app_.stick(copilot::kLabel); }
  void order_front_no_activate() override { (void)app_.show_without_focus(copilot::kLabel); }
  void order_out() override { (void)app_.hide(copilot::kLabel); }

 private:
  // Borrowed, not owned: the App must outlive the shared pointer that make_copilot_window returns.
  App& app_;
};

}  // namespace

WindowSpec copilot_window_spec() {
  WindowSpec spec;
  spec.label = std::string(copilot::kLabel);
  spec.title = "Meeting Copilot";
  spec.page = "/copilot.html";
  spec.width = 400;
  spec.height = 460;
  spec.min_width = 340;
  spec.min_height = 220;
  spec.resizable = true;
  spec.decorations = false;
  spec.transparent = true;
  spec.always_on_top = true;
  spec.visible = false;
  spec.focus = false;
  return spec;
}

std::shared_ptr<copilot::CopilotWindow> make_copilot_window(App& app) { return std::make_shared<CopilotCard>(app); }

}  // namespace desktop
