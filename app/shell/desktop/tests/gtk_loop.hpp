// For display tests: GTK on the X11 backend with host::run_on_main posting
// to its loop, and a pump that runs the loop until a condition holds.
#pragma once
#include <gtk/gtk.h>

#include <chrono>
#include <functional>

#include "desktop/app.hpp"
#include "host/main_thread.hpp"

namespace test_support {

inline bool start_gtk_loop() {
  if (!desktop::init_gtk()) return false;
  host::install_main_loop([](host::Task task) {
    auto* boxed = new host::Task(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<host::Task*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<host::Task*>(data); });
  });
  return true;
}

// Runs the loop until `done` answers true or `limit` passes; the last answer.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

inline void pump_for(std::chrono::milliseconds span) {
  pump_until([] { return false; }, span);
}

}  // namespace test_support
