// Reports of inappropriate AI output: the payload (cleaned and capped), the
// post to the web app, and the prefilled e-mail when that fails. Nothing is
// sent anywhere unless the build names a contact address.
import type { Track } from '../../services/ai/generate';
import { type WebAppDeps, safeBase, webAppRequest } from '../account';

export const REPORT_CATEGORIES = [
  ['harmful', 'Harmful or offensive'],
  ['inaccurate', 'Inaccurate or misleading'],
  ['sexual', 'Sexual content'],
  ['hate', 'Hate or harassment'],
  ['privacy', 'Privacy concern'],
  ['other', 'Other'],
] as const;
export type ReportCategory = (typeof REPORT_CATEGORIES)[number][0];
export const categoryLabel = (c: string) => REPORT_CATEGORIES.find(([id]) => id === c)?.[1] ?? c;

export const REPORT_LIMITS = { output: 8000, comment: 2000, model: 120, version: 40, mailOutput: 1500 } as const;
export const REPORT_TIMEOUT_MS = 15_000;
const ROUTES = ['local', 'apple', 'byok', 'free', 'none'];
const PLATFORMS = ['ios', 'android', 'windows', 'macos', 'linux', 'other'] as const;
export type Platform = (typeof PLATFORMS)[number];

export interface ReportPayload {
  category: string;
  comment: string | null;
  surface: string;
  output: string | null;
  output_included: boolean;
  output_truncated: boolean;
  model: string | null;
  ai_route: string;
  app_version: string | null;
  platform: Platform;
  client: 'desktop';
}

export interface ReportInput {
  category: string;
  comment?: string | null;
  surface: string;
  output?: string | null;
  includeOutput: boolean;
  model?: string | null;
  route?: string | null;
  appVersion?: string | null;
  userAgent: string;
}

/** Lone surrogates become the replacement character. */
export function wellFormed(s: string): string {
  return s.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '\uFFFD');
}

/** At most `n` UTF-16 units, never ending inside a surrogate pair. */
export function cutText(s: string, n: number): string {
  if (s.length <= n) return s;
  const end = /[\uD800-\uDBFF]/.test(s[n - 1] ?? '') ? n - 1 : n;
  return s.slice(0, end);
}

// eslint-disable-next-line no-control-regex
const stripControls = (s: string) => s.replace(/[\u0000-\u001F\u007F-\u009F]/g, '');

export function platformOf(userAgent: string): Platform {
  const ua = userAgent.toLowerCase();
  if (/iphone|ipad|ipod/.test(ua)) return 'ios';
  if (ua.includes('android')) return 'android';
  if (ua.includes('windows')) return 'windows';
  if (ua.includes('mac os') || ua.includes('macintosh')) return 'macos';
  if (ua.includes('linux') || ua.includes('x11')) return 'linux';
  return 'other';
}

function capped(v: string | null | undefined, n: number): string | null {
  if (v == null) return null;
  const s = cutText(stripControls(wellFormed(v)).trim(), n);
  return s || null;
}

export function buildReportPayload(input: ReportInput): ReportPayload {
  const comment = cutText(wellFormed(input.comment ?? '').trim(), REPORT_LIMITS.comment);
  const fullOutput = wellFormed(input.output ?? '').trim();
  const included = input.includeOutput && fullOutput !== '';
  const output = included ? cutText(fullOutput, REPORT_LIMITS.output) : null;
  return {
    category: input.category,
    comment: comment || null,
    surface: input.surface,
    output,
    output_included: included,
    output_truncated: included && output!.length < fullOutput.length,
    model: capped(input.model, REPORT_LIMITS.model),
    ai_route: input.route && ROUTES.includes(input.route) ? input.route : 'unknown',
    app_version: capped(input.appVersion, REPORT_LIMITS.version),
    platform: platformOf(input.userAgent),
    client: 'desktop',
  };
}

/** The prefilled e-mail of the fallback. */
export function reportMailUrl(contact: string, p: ReportPayload): string {
  const label = categoryLabel(p.category);
  const lines = [
    'I\'d like to report AI-generated content in Sonvel.',
    '',
    `Category: ${label}`,
    `Where: ${p.surface}`,
    `Model: ${p.model ?? 'unknown'} (${p.ai_route})`,
    `App: ${p.client} ${p.app_version ?? ''} on ${p.platform}`.replace(/\s+/g, ' '),
  ];
  if (p.comment) lines.push('', 'Comment:', p.comment);
  if (p.output) {
    const quoted = cutText(p.output, REPORT_LIMITS.mailOutput);
    const shortened = p.output_truncated || quoted.length < p.output.length;
    lines.push('', 'AI output:', shortened ? `${quoted}\n[…shortened]` : quoted);
  }
  const subject = `Sonvel AI content report: ${label}`;
  return `mailto:${contact}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(lines.join('\n'))}`;
}

/** A plain e-mail address, else null: nothing else may steer the mail link. */
export function validContact(s: string): string | null {
  const v = s.trim();
  return /^[^\s@?&#%/:<>"]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}$/.test(v) ? v : null;
}

export const REPORT_TEXTS = {
  sent: 'Thanks — your report was sent to Zelk Digital for review.',
  mailed: (contact: string) => `We couldn't reach Sonvel's servers, so we opened a prefilled email to ${contact}. Press Send in your mail app to finish the report.`,
  failed: (contact: string) => `We couldn't send the report or open your mail app. Please email ${contact} and describe what you saw.`,
} as const;

export interface ReportDeps extends WebAppDeps {
  /** The maker's contact address; empty: reporting is off. */
  contact: () => string;
  track: Track;
  openUrl: (url: string) => Promise<void>;
}

export type ReportOutcome = 'sent' | 'mailed' | 'failed';

/** Posts the report (signed in or not); on any failure opens the prefilled e-mail. */
export async function sendReport(deps: ReportDeps, p: ReportPayload): Promise<ReportOutcome> {
  const contact = validContact(deps.contact());
  if (!contact) return 'failed';
  deps.track('ai_content_reported', { category: p.category, surface: p.surface });
  if (safeBase(deps.baseUrl())) {
    try {
      const a = await webAppRequest(deps, 'POST', '/api/ai/report', p, { timeoutMs: deps.timeoutMs ?? REPORT_TIMEOUT_MS, token: 'optional' });
      if (a.ok) return 'sent';
    } catch { /* falls back to the e-mail */ }
  }
  try {
    await deps.openUrl(reportMailUrl(contact, p));
    return 'mailed';
  } catch {
    return 'failed';
  }
}
