// Context menu filtering: an allow-list, so entries a newer WebKit adds stay
// out until someone decides they belong.
#include "context_menu.hpp"

#include <vector>

namespace desktop {
namespace {

// Trims a WebKit context menu in place. The walk asks a fixed list of stock actions about the
// entries, so an action missing from that list falls to the default case and is dropped.
// Separators are judged by position: one stays if a kept entry stands on both sides of it.
bool text_entry(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
    // Shown only when the developer tools are switched on.
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Back, sep, Copy, sep, Reload, sep, Inspect becomes Copy, sep, Inspect: the first separator has
// no kept entry before it, and the third finds one already pending.
bool keep_text_entries(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> drop;
  bool after_entry = false;  // a separator is kept only between two entries
  WebKitContextMenuItem* pending_separator = nullptr;
  for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (webkit_context_menu_item_is_separator(item)) {
      if (!after_entry || pending_separator) {
        drop.push_back(item);
      } else {
        pending_separator = item;
      }
      continue;
    }
    if (!text_entry(webkit_context_menu_item_get_stock_action(item))) {
      drop.push_back(item);
      continue;
    }
    after_entry = true;
    pending_separator = nullptr;
  }
  if (pending_separator) drop.push_back(pending_separator);
  // Removal waits until the walk is over, since taking an item out earlier would change the list
  // being walked.
  for (auto* item : drop) webkit_context_menu_remove(menu, item);
  return webkit_context_menu_get_n_items(menu) > 0;
}

}  // namespace desktop
