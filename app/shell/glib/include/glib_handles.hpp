// Owned GLib handles: unique_ptr aliases that release with the library's own
// function, and a GError out-parameter that frees what it caught, so code
// that talks to GLib, GTK, WebKit or libsecret never frees by hand.
//
//   glib::Error error;
//   glib::Chars uri{g_filename_to_uri(path, nullptr, error.out())};
//   if (!uri) return core::fail("reveal failed: " + error.text());
//   glib::Object<GdkPixbuf> pixbuf{gdk_pixbuf_new_from_bytes(...)};
//   glib::Owned<GtkSelectionData, gtk_selection_data_free> data{...};  // any other release function
//
// A handle given to GLib or GTK with its ownership ("transfer full") leaves
// by release(). Header-only; the same threads as the objects they hold.
#pragma once
#include <glib-object.h>

#include <memory>
#include <string>

namespace glib {

template <auto Release>
struct Releaser {
  template <typename T>
  void operator()(T* handle) const {
    Release(handle);
  }
};

// Any handle with its release function.
template <typename T, auto Release>
using Owned = std::unique_ptr<T, Releaser<Release>>;

// One reference to a GObject (a pixbuf, a stream, a dialog, ...).
template <typename T>
using Object = Owned<T, g_object_unref>;
// Memory from g_malloc: strings and arrays GLib hands over.
template <typename T>
using Memory = Owned<T, g_free>;
using Chars = Memory<char>;
using Bytes = Owned<GBytes, g_bytes_unref>;
using MainLoop = Owned<GMainLoop, g_main_loop_unref>;
// A list whose items belong to someone else.
using List = Owned<GList, g_list_free>;

inline void free_string_list(GSList* list) { g_slist_free_full(list, g_free); }
// A list of strings it owns (file names from a chooser).
using StringList = Owned<GSList, free_string_list>;

// Another reference to an object someone else holds.
template <typename T>
Object<T> add_ref(T* object) {
  return Object<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

// The GError a call reports through its last argument.
class Error {
 public:
  Error() = default;
  ~Error() { g_clear_error(&error_); }
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;

  // For the call's GError** argument; an earlier error is dropped first.
  GError** out() {
    g_clear_error(&error_);
    return &error_;
  }
  explicit operator bool() const { return error_ != nullptr; }
  const GError* get() const { return error_; }
  // The message, or "unknown error" when the call set none.
  std::string text() const { return error_ && error_->message ? error_->message : "unknown error"; }

 private:
  GError* error_ = nullptr;
};

}  // namespace glib
