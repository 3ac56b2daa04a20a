// Where a context menu and its submenus go so that they stay inside the window.

export const MENU_MARGIN = 8;
export const MENU_MIN_WIDTH = 208;

/** Top-left corner keeping the menu at least 8 px inside the window. */
export function placeMenu(
  x: number, y: number, width: number, height: number, winWidth: number, winHeight: number,
): { left: number; top: number } {
  return {
    left: Math.max(MENU_MARGIN, Math.min(x, winWidth - width - MENU_MARGIN)),
    top: Math.max(MENU_MARGIN, Math.min(y, winHeight - height - MENU_MARGIN)),
  };
}

/** Submenus open to the left when the menu was asked for beyond 60 % of the window width. */
export function submenuOnLeft(x: number, winWidth: number): boolean {
  return x > winWidth * 0.6;
}
