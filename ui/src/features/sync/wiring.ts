// The page's one hosted mirror: wired to the hosted session, the app's
// commands and local storage, and to the seams other views call through.
// Signed out, or with no hosted address in this build, nothing is sent.
import type { FullMeeting, Project } from '../../bridge/records';
import { getMeeting } from '../../bridge/commands.gen';
import { DEVICE_WORD } from '../../bridge/platform';
import { followSession, hostedClient } from '../account';
import { kv } from '../../services/kv-store';
import { setCollaboration, type Role } from '../../services/collaboration';
import { setMirror } from '../../services/mirror';
import { emit } from '../../services/page-events';
import { setSettingsSeams } from '../../shell/settings-seams';
import { services } from '../../bridge/config';
import { bridgeStore } from './bridge-store';
import { HostedSync } from './engine';
import type { PushResult } from './library-client';
import { errorInput } from './sync-core';
import { failureOf, isLongFailure, outcomeMessage, readOutcome, recordFailure, recordSuccess } from './outcome';
import { HostedRest } from './rest';
import type { AutomationCloud } from '../../services/automation-cloud';
import { setTaskCloud } from '../tasks';

const FOCUS_PULL_MS = 5 * 60_000;

let rest: HostedRest | null = null;
/** The page's one client of the hosted tables, signed in as the hosted session. */
export function hostedRest(): HostedRest {
  return rest ??= new HostedRest({
    base: services().hostedUrl, key: services().hostedKey, timeoutMs: 30_000,
    token: () => hostedClient().current()?.access_token ?? null,
    refresh: () => hostedClient().refresh(),
  });
}

let engine: HostedSync | null = null;
export function hostedSync(): HostedSync {
  return engine ??= new HostedSync({
    rest: hostedRest(),
    local: bridgeStore, store: kv(), now: () => Date.now(), sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
  });
}

export const currentUserId = () => hostedClient().current()?.user.id ?? null;
const outcomeDeps = () => ({ store: kv(), now: () => Date.now(), notify: emit });

export function syncMessage(): string | null {
  const o = readOutcome(kv());
  return isLongFailure(o, Date.now()) ? outcomeMessage(o!, DEVICE_WORD) : null;
}

async function recordPush(run: Promise<PushResult>): Promise<void> {
  try {
    const r = await run;
    if (r.failed > 0) recordFailure(outcomeDeps(), failureOf(r));
    else recordSuccess(outcomeDeps(), r.skipped);
  } catch (e) {
    recordFailure(outcomeDeps(), errorInput(e));
  }
}

let lastPull = 0;
async function pull(uid: string, onPulled: (ids: string[]) => Promise<void>): Promise<void> {
  lastPull = Date.now();
  try {
    await hostedSync().syncDown(uid, (ids) => { void onPulled(ids); });
  } catch (e) {
    console.warn('[sync] pull failed', errorInput(e).message);
  }
}

const ignore = () => {};
function pushById(id: string): void {
  const uid = currentUserId();
  if (!uid) return;
  getMeeting<FullMeeting>({ id }).then((m) => hostedSync().pushMeeting(uid, m)).catch(ignore);
}

interface TagEngine { runOnSaved(meetingId: string): Promise<unknown>; setCloud(c: AutomationCloud | null): void }

/** Started once by the main page; the tag automations run over every pulled meeting. */
export function startCloudSync(tags: TagEngine): () => void {
  if (!services().hostedUrl || !services().hostedKey) return () => {};
  const sync = hostedSync();
  const afterPull = async (ids: string[]) => {
    for (const id of ids) await tags.runOnSaved(id).catch(ignore);
    if (ids.length > 0) emit('sonvel:sync-pulled');
  };
  let known: string | null = null;
  const offSession = followSession((s) => {
    const uid = s?.user.id ?? null;
    if (uid === known) return;
    known = uid;
    if (!uid) return;
    void recordPush(sync.syncUp(uid)).then(() => pull(uid, afterPull));
  });
  const onFocus = () => {
    const uid = currentUserId();
    if (uid && Date.now() - lastPull >= FOCUS_PULL_MS) void pull(uid, afterPull);
  };
  window.addEventListener('focus', onFocus);

  setSettingsSeams({
    syncOutcome: () => {
      const o = readOutcome(kv());
      return o && { ok: o.ok, at: o.at, since: o.failingSince ?? undefined, errorClass: o.errorClass ?? undefined, code: o.code, error: o.error, skipped: o.skipped };
    },
    syncNow: (uid) => recordPush(sync.syncUp(uid, { full: true })),
    openSharing: (folderId, email) => emit('sonvel:open-sharing', { folderId, email }),
  });
  setCollaboration({
    signedIn: () => currentUserId() !== null,
    userId: currentUserId,
    displayName: async () => { const uid = currentUserId(); return uid ? sync.displayName(uid) : ''; },
    role: async (meetingId) => { const uid = currentUserId(); return (uid ? await sync.roleOn(uid, meetingId).catch(() => null) : null) as Role; },
    members: (projectId) => sync.members(projectId),
    accessToken: async () => hostedClient().current()?.access_token ?? null,
  });
  const withUser = (fn: (uid: string) => Promise<unknown>) => { const uid = currentUserId(); if (uid) fn(uid).catch(ignore); };
  const must = () => { const uid = currentUserId(); if (!uid) throw new Error('not authenticated'); return uid; };
  tags.setCloud({
    signedIn: () => currentUserId() !== null,
    hasRun: (meetingId, tagId, action) => sync.hasRun(must(), meetingId, tagId, action),
    insertRun: (run) => sync.insertRun(must(), run),
    addMeetingTag: (meetingId, tagId, addedBy) => sync.addMeetingTag(must(), meetingId, tagId, addedBy),
    pushMeeting: async (m) => { await sync.pushMeeting(must(), m); },
  });
  setMirror({
    folderSaved: (p: Project) => withUser((uid) => sync.pushFolder(uid, p)),
    folderDeleted: (id) => withUser((uid) => sync.deleteFolder(uid, id)),
    meetingChanged: pushById,
    meetingDeleted: (id) => withUser((uid) => sync.deleteMeeting(uid, id)),
    meetingFolderMoved: (id, folderId, expected) => sync.moveMeetingFolder(currentUserId(), id, folderId, expected),
    tagSaved: (t) => withUser((uid) => sync.pushTag(uid, t)),
    tagDeleted: (id) => withUser((uid) => sync.deleteTag(uid, id)),
    meetingTagsReplaced: (meetingId, ids) => withUser((uid) => sync.replaceMeetingTags(uid, meetingId, ids)),
    automationSaved: (a) => withUser((uid) => sync.pushAutomation(uid, a)),
    automationDeleted: (tagId) => withUser((uid) => sync.deleteAutomation(uid, tagId)),
    sharedFolderIds: async () => { const uid = currentUserId(); return uid ? sync.sharedFolderIds(uid) : new Set(); },
  });
  setTaskCloud({ userId: currentUserId, sync });
  return () => {
    offSession(); window.removeEventListener('focus', onFocus); setMirror(null); setCollaboration(null); tags.setCloud(null); setTaskCloud(null);
  };
}
