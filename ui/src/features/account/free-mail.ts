// Public mail providers, in one place: full domains (the colleague hint and
// personal addresses), and first labels that catch a provider's regional
// domains (yahoo.co.uk, gmx.de). The 21 labels sort people into companies;
// the shorter 15 keep providers out of search terms.

export const FREE_MAIL_DOMAINS: readonly string[] = [
  'gmail.com', 'googlemail.com', 'outlook.com', 'hotmail.com', 'live.com', 'yahoo.com',
  'icloud.com', 'me.com', 'aol.com', 'proton.me', 'protonmail.com', 'gmx.com',
];

export const FREE_MAIL_LABELS: readonly string[] = [
  'gmail', 'googlemail', 'outlook', 'hotmail', 'live', 'msn', 'yahoo', 'ymail', 'icloud', 'me', 'mac',
  'aol', 'proton', 'protonmail', 'gmx', 'web', 'mail', 'yandex', 'zoho', 'fastmail', 'tutanota',
];

// The first fifteen labels: the main providers, without the regional ones.
export const FREE_MAIL_PROVIDERS: readonly string[] = FREE_MAIL_LABELS.slice(0, 15);

/** The part after the last at sign, lower-cased; null when there is none. */
export function mailDomain(email: string | null | undefined): string | null {
  const at = (email ?? '').lastIndexOf('@');
  const d = at >= 0 ? (email ?? '').slice(at + 1).trim().toLowerCase() : '';
  return d || null;
}

export const firstLabel = (domain: string): string => domain.split('.')[0];
