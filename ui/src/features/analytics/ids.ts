// Random ids for the install and the page load.

const random36 = (n: number) => Array.from({ length: n }, () => Math.floor(Math.random() * 36).toString(36)).join('');

export function randomId(now: () => number = Date.now): string {
  const c = (globalThis as { crypto?: Crypto }).crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  return `${now().toString(36)}-${random36(10)}`;
}
