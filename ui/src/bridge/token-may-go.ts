// Where a token or key may be sent: https to any host; plain http only to this
// computer (127.0.0.1, localhost, [::1]); never an address with a user name or
// password in it, never a malformed one. The backend keeps the same rule
// (core::http::token_may_go) and both test suites read one table of cases.
//
// The address is read as written, not as the URL parser rewrites it: the
// parser turns "127.1" or "0x7f.0.0.1" into 127.0.0.1, which the backend's
// HTTP client need not do, and the two sides must never disagree.

const PLAIN_HOST = /^[A-Za-z0-9.-]+$/;
const IPV6_LITERAL = /^\[[0-9A-Fa-f:.]+\]$/;
const LOOPBACK = new Set(['127.0.0.1', 'localhost', '[::1]']);

export function tokenMayGo(url: string): boolean {
  // Spaces, controls and backslashes are read differently by different parsers.
  if (/[\u0000-\u0020\u007f\\]/.test(url)) return false;
  const separator = url.indexOf('://');
  if (separator < 0) return false;
  const scheme = url.slice(0, separator).toLowerCase();
  if (scheme !== 'https' && scheme !== 'http') return false;
  const rest = url.slice(separator + 3);
  const end = rest.search(/[/?#]/);
  const authority = end < 0 ? rest : rest.slice(0, end);
  // A user name or password in the address would travel along.
  if (authority.includes('@')) return false;
  let host = authority;
  let port = '';
  if (host.startsWith('[')) {
    const close = host.indexOf(']');
    if (close < 0) return false;
    port = host.slice(close + 1);
    host = host.slice(0, close + 1);
    if (host.length < 4 || !IPV6_LITERAL.test(host)) return false;
  } else {
    const colon = host.indexOf(':');
    if (colon >= 0) {
      port = host.slice(colon);
      host = host.slice(0, colon);
    }
    if (!PLAIN_HOST.test(host)) return false;
  }
  if (port !== '') {
    if (!/^:[0-9]{1,5}$/.test(port)) return false;
    const value = Number(port.slice(1));
    if (value === 0 || value > 65535) return false;
  }
  try {
    new URL(url);
  } catch {
    return false;
  }
  return scheme === 'https' || LOOPBACK.has(host.toLowerCase());
}
