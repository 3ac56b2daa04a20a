// Platform detection from the user agent; decides device words, shortcut
// labels and which settings panes the pages link to.

export interface PlatformInfo {
  tablet: boolean; phone: boolean; android: boolean; mobile: boolean; mac: boolean; windows: boolean;
}

export function detectPlatform(userAgent: string, maxTouchPoints = 0): PlatformInfo {
  const tablet = userAgent.includes('iPad') || (userAgent.includes('Macintosh') && maxTouchPoints > 1);
  const phone = /iPhone|iPad|iPod/.test(userAgent) || tablet;
  const android = userAgent.includes('Android');
  const mobile = phone || android;
  const mac = !mobile && (userAgent.includes('Macintosh') || userAgent.includes('Mac OS X'));
  const windows = !mobile && userAgent.includes('Windows');
  return { tablet, phone, android, mobile, mac, windows };
}

// Words the pages use for this computer and its keys and places.
export const DEVICE_WORD = 'computer';
export const MOD_KEY = 'Ctrl';
export const shortcutLabel = (key: string) => `${MOD_KEY}+${key}`;
// Settings panes are explained, not linked: desktops differ in where they keep them.
export const MIC_SETTINGS_DIRECTIONS = 'your desktop\'s Sound settings → Input';
export const SOUND_SETTINGS_DIRECTIONS = 'your desktop\'s Sound settings';
export const SECRET_STORE_WORD = 'the system keyring';
export const DISTRIBUTION = 'direct';

/**
 * The on-device model built into macOS, which Linux never has. What offers or
 * names it (its settings card, picker entries, speed-test lane, labels) is
 * written behind this constant: false here, so the build leaves that code and
 * its texts out. The test of the built pages' words relies on it.
 */
export const SYSTEM_MODEL = false as boolean;

/** Platform id sent with usage data: the first element of build_target, "macos" when that fails. */
export async function platformId(buildTarget: () => Promise<unknown>): Promise<string> {
  try {
    const t = await buildTarget();
    if (Array.isArray(t) && typeof t[0] === 'string') return t[0];
  } catch { /* fall through */ }
  return 'macos';
}
