// The page's one work-account connection, wired to the backend commands, the
// system keyring, the calendar readers other views use, the settings card and
// the automatic import on start and on window focus.
import {
  createProject, importMeeting, listMeetingIdAliases, listMeetings, listProjects, msTokenRequest,
  oauthLoopbackCancel, oauthLoopbackListen, oauthLoopbackWait, secretDelete, secretGet, secretSet,
} from '../../bridge/commands.gen';
import { services } from '../../bridge/config';
import { host } from '../../host';
import { hostedClient } from '../account';
import { HostedRest } from '../sync';
import { kv, settings } from '../../services/settings';
import { setSettingsSeams, type MsImportOutcome } from '../../shell/settings-seams';
import { emit } from '../../services/page-events';
import { track } from '../../services/track';
import { setCalendarSource } from '../recording';
import { attendeesOf, calendarOver, setCalendarReader, type CalendarEvent } from './events';
import { MS_KEYS, MsConnection, REFRESH_TOKEN_ACCOUNT, errorText } from './graph';
import { importTeamsTranscripts, outcomeMessage, readOutcome, type ImportDeps, type ImportOutcome } from './teams-import';
import { runImport, type AutoImportDeps } from './trigger';

/**
 * Whether the hosted account already holds one of these meetings as the user's own.
 * An unreadable answer counts as no: the id is the account's own, so a second copy only meets itself.
 */
async function hostedHolds(userId: string, ids: string[]): Promise<boolean> {
  if (!services().hostedUrl) return false;
  const rest = new HostedRest({
    base: services().hostedUrl, key: services().hostedKey, timeoutMs: 30_000,
    token: () => hostedClient().current()?.access_token ?? null,
    refresh: () => hostedClient().refresh(),
  });
  const a = await rest.select<{ id: string }>('meetings', { columns: 'id', filters: [['id', 'in', ids], ['owner_id', 'eq', userId]] });
  return !a.error && a.data.length > 0;
}

let connection: MsConnection | null = null;
export function msConnection(): MsConnection {
  return connection ??= new MsConnection({
    config: { clientId: services().msClientId, authority: services().msAuthority, graphUrl: services().graphUrl },
    fetch: (url, init) => fetch(url, init),
    tokenRequest: async (url, body) => {
      const r = await msTokenRequest<{ status?: unknown; body?: unknown }>({ url, body });
      return { status: Number(r?.status ?? 0), body: typeof r?.body === 'string' ? r.body : '' };
    },
    keychain: {
      get: async () => {
        const v = await secretGet<unknown>({ service: services().bundleId, account: REFRESH_TOKEN_ACCOUNT });
        return typeof v === 'string' && v !== '' ? v : null;
      },
      set: async (value) => { await secretSet({ service: services().bundleId, account: REFRESH_TOKEN_ACCOUNT, value }); },
      remove: async () => { await secretDelete({ service: services().bundleId, account: REFRESH_TOKEN_ACCOUNT }); },
    },
    store: kv(),
    loopback: {
      listen: async () => Number(await oauthLoopbackListen<unknown>({ portPreference: null })),
      wait: async (state) => String(await oauthLoopbackWait<unknown>({ expectedState: state })),
      cancel: async () => { await oauthLoopbackCancel(); },
    },
    openUrl: (url) => host().openUrl(url),
    now: () => Date.now(),
    sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
    log: (line) => console.warn(line),
  });
}

export function importDeps(ms: MsConnection): ImportDeps {
  const reader = calendarOver((p, what) => ms.listAll<CalendarEvent>(p, what), () => Date.now());
  return {
    ms,
    calendarView: (from, to) => reader.view(from, to),
    listMeetingIds: async () => ((await listMeetings<{ id: string }[]>({ projectId: null })) ?? []).map((m) => m.id),
    listAliases: async () => (await listMeetingIdAliases<string[]>()) ?? [],
    listProjects: async () => (await listProjects<{ id: string; name: string }[]>()) ?? [],
    createProject: (name) => createProject<{ id: string; name: string }>({ name, parentId: null }),
    importMeeting: async (meeting) => { await importMeeting({ meeting }); },
    userId: async () => hostedClient().current()?.user.id ?? null,
    hostedHas: (userId, ids) => hostedHolds(userId, ids).catch(() => false),
    track,
    now: () => Date.now(),
  };
}

/** Publishes the calendar to the other views while an account is connected. */
function publish(ms: MsConnection): void {
  if (!ms.connected()) {
    setCalendarReader(null);
    setCalendarSource(null);
    return;
  }
  const reader = calendarOver((p, what) => ms.listAll<CalendarEvent>(p, what), () => Date.now());
  setCalendarReader(reader);
  setCalendarSource(async () => {
    const e = await reader.inProgress();
    return e ? { subject: e.subject ?? null, attendees: attendeesOf(e) } : null;
  });
}

function triggerDeps(ms: MsConnection, afterImport: (ids: string[]) => Promise<void>): AutoImportDeps {
  return {
    connected: () => ms.connected(),
    enabled: () => settings.msImportEnabled(),
    days: () => settings.msImportDays(),
    store: kv(),
    now: () => Date.now(),
    run: (days, onImported) => importTeamsTranscripts(importDeps(ms), days, onImported),
    afterImport,
    refresh: () => emit('sonvel:meetings-imported'),
    log: (line) => console.warn(line),
  };
}

/** The settings card's view of an outcome. */
export function cardOutcome(o: ImportOutcome | null): MsImportOutcome | null {
  if (!o) return null;
  return {
    ok: o.ok, at: o.at, meetings: o.scanned, imported: o.imported, read: o.resolved, unmatched: o.unresolved, refused: o.refused,
    errorClass: o.errorClass ?? undefined, code: o.code, explanation: o.ok ? o.message ?? undefined : outcomeMessage(o),
  };
}

/**
 * For windows other than the main one (the copilot card): makes `calendarReader()`
 * answer while an account is connected. Nothing is sent until a reader is asked.
 */
export function publishCalendar(): void {
  const ms = msConnection();
  if (ms.configured()) publish(ms);
}

/** Started once by the main page when the work-account addresses are set; returns the stop. */
export function startWorkAccount(afterImport: (ids: string[]) => Promise<void>): () => void {
  const ms = msConnection();
  if (!ms.configured()) return () => {};
  publish(ms);
  const deps = triggerDeps(ms, afterImport);
  setSettingsSeams({
    msAvailable: () => true,
    msAccount: async () => ms.account(),
    msConnect: async () => {
      try { await ms.connect(); } catch (e) { throw new Error(errorText(e)); } finally { publish(ms); }
    },
    msDisconnect: async () => { try { await ms.disconnect(); } finally { publish(ms); } },
    msImport: async () => { await runImport(deps, true); },
    msLastImport: () => cardOutcome(readOutcome(kv().getItem(MS_KEYS.lastOutcome))),
  });
  const tick = () => { void runImport(deps); };
  tick();
  window.addEventListener('focus', tick);
  return () => window.removeEventListener('focus', tick);
}
