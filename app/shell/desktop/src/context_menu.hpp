// The web view's own context menu, cut to what makes sense in an app: text
// editing, spelling and copying. Nothing that navigates (Back, Forward,
// Reload, Stop, open or download a link) ever shows.
#pragma once
#include <webkit2/webkit2.h>

namespace desktop {

// Removes every other entry and the separators left dangling. Returns false
// when nothing is left (then no menu should show).
bool keep_text_entries(WebKitContextMenu* menu);

}  // namespace desktop
