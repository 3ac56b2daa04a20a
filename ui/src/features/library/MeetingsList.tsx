// The main view: the meetings of the selected folder (optionally with its
// subfolders), starred first, then by day; row menus, stars and deletion.
import { useCallback, useEffect, useReducer, useRef, useState } from 'react';
import { useCancellableJob } from '../../components/use-cancellable-job';
import { Bot, MessageSquare, Star, UserPlus } from 'lucide-react';
import {
  deleteMeeting, listMeetingTags, listMeetings, listMeetingsIn, listTags, setMeetingFavorite,
} from '../../bridge/commands.gen';
import { errorText } from '../../bridge/invoke';
import { DEVICE_WORD } from '../../bridge/platform';
import type { MeetingMeta, MeetingTag, Tag } from '../../bridge/records';
import { folderShowsSubfolders, settings } from '../../services/settings';
import type { LibraryProps } from '../../shell/slots';
import type { LibrarySlots } from './slots';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { ContextMenu, type MenuItem } from '../../components/ContextMenu';
import { type ListRow, allFolderRows, listRows, subtreeIds, tagsByMeeting } from './library';
import { MeetingRow, rowHeight, useRowHandlers } from './MeetingRow';
import { EmptyState } from '../../components/EmptyState';
import { WelcomeCard } from './WelcomeCard';
import { VirtualRows, type VirtualRowsApi } from '../../components/VirtualRows';
import { ErrorLine } from '../../components/ErrorLine';
import { mirror } from '../../services/mirror';
import { useLateTranscriptions } from '../../shell/late-transcription';

type Load = { status: 'loading' } | { status: 'error'; message: string } | { status: 'ready'; meetings: MeetingMeta[] };

export function MeetingsList({ state, projects, sharedFolderIds, signedIn, actions, FolderReports, slots }: LibraryProps & { slots: LibrarySlots }) {
  const { ImportMenu, NewRecording, ComingUp, FolderChat } = slots;
  const folder = projects.find((p) => p.id === state.folderId) ?? null;
  const name = folder?.name ?? 'All meetings';
  const subfolders = folder ? subtreeIds(projects, folder.id) : [];
  const hasSubfolders = subfolders.length > 1;
  const [withSubs, setWithSubs] = useState(() => (folder ? folderShowsSubfolders(folder.id) : false));
  useEffect(() => { setWithSubs(folder ? folderShowsSubfolders(folder.id) : false); }, [folder?.id]); // eslint-disable-line react-hooks/exhaustive-deps
  const include = hasSubfolders && withSubs;
  const idsKey = include ? subfolders.join(',') : '';

  const [load, setLoad] = useState<Load>({ status: 'loading' });
  const [tags, setTags] = useState<Map<string, Tag[]>>(new Map());
  const late = useLateTranscriptions();
  const [retry, readAgain] = useReducer((n: number) => n + 1, 0);
  const [menu, setMenu] = useState<{ x: number; y: number; m: MeetingMeta } | null>(null);
  const [deleting, setDeleting] = useState<MeetingMeta | null>(null);
  const [importError, setImportError] = useState<string | null>(null);
  const [imports, setImports] = useState(0);
  const [chatOpen, setChatOpen] = useState(false);
  const rowsApi = useRef<VirtualRowsApi | null>(null);

  useCancellableJob(({ guard }) => {
    const read = include
      ? listMeetingsIn<MeetingMeta[]>({ projectIds: idsKey.split(',') })
      : listMeetings<MeetingMeta[]>({ projectId: state.folderId });
    read.then(
      guard((m) => setLoad({ status: 'ready', meetings: Array.isArray(m) ? m : [] })),
      guard((e: unknown) => setLoad({ status: 'error', message: errorText(e) })),
    );
    Promise.all([listTags<Tag[]>(), listMeetingTags<MeetingTag[]>()]).then(
      guard(([t, l]) => setTags(tagsByMeeting(Array.isArray(t) ? t : [], Array.isArray(l) ? l : []))),
      guard(() => setTags(new Map())),
    );
  }, [state.folderId, state.refresh, include, idsKey, retry, imports]);

  const patch = useCallback((id: string, fn: (m: MeetingMeta) => MeetingMeta | null) => {
    setLoad((l) => (l.status !== 'ready' ? l : {
      status: 'ready', meetings: l.meetings.flatMap((m) => { if (m.id !== id) return [m]; const n = fn(m); return n ? [n] : []; }),
    }));
  }, []);
  const star = (m: MeetingMeta) => {
    const fav = !m.is_favorite;
    patch(m.id, (x) => ({ ...x, is_favorite: fav }));
    setMeetingFavorite({ id: m.id, fav }).catch(() => patch(m.id, (x) => ({ ...x, is_favorite: !fav })));
  };
  const setScope = (on: boolean) => {
    if (!folder) return;
    settings.setFolderRecursiveOverrides({ ...settings.folderRecursiveOverrides(), [folder.id]: on });
    setWithSubs(on);
  };
  const menuItems = (m: MeetingMeta): MenuItem[] => [
    { label: 'Open', onClick: () => actions.openMeeting(m.id) },
    { label: m.is_favorite ? 'Remove star' : 'Star', onClick: () => star(m) },
    {
      label: 'Move to folder',
      submenu: [
        { label: 'No folder', active: m.project_id === null, onClick: () => actions.moveMeeting(m.id, null) },
        ...allFolderRows(projects).map(({ project: p, depth }) => ({
          label: `${'\u2003'.repeat(depth)}${p.name}`, active: m.project_id === p.id, onClick: () => actions.moveMeeting(m.id, p.id),
        })),
      ],
    },
    { label: 'Delete', danger: true, separatorBefore: true, onClick: () => setDeleting(m) },
  ];

  const rows = load.status === 'ready' ? listRows(load.meetings, new Date()) : [];
  const moveFocus = (index: number, step: number) => {
    const meetingIdx = rows.map((r, i) => (r.kind === 'meeting' ? i : -1)).filter((i) => i >= 0);
    if (meetingIdx.length === 0) return;
    let target: number;
    if (step === -Infinity) target = meetingIdx[0];
    else if (step === Infinity) target = meetingIdx[meetingIdx.length - 1];
    else {
      const at = meetingIdx.indexOf(index);
      target = meetingIdx[Math.max(0, Math.min(meetingIdx.length - 1, at + step))];
    }
    rowsApi.current?.focusRow(target);
  };

  const rowHandlers = useRowHandlers({
    open: (m) => actions.openMeeting(m.id), star, move: moveFocus, menu: (m, x, y) => setMenu({ x, y, m }),
  });

  return (
    <div className="flex h-full">
      <section className="flex min-w-0 flex-1 flex-col" aria-label={name}>
        <header className="flex flex-wrap items-start gap-3 px-6 pb-3 pt-5">
          <div className="min-w-0 flex-1">
            <h1 className="flex items-center gap-2 text-2xl font-bold">
              <span className="truncate">{name}</span>
              {folder && sharedFolderIds.has(folder.id) && <span className="rounded-full bg-muted px-2 text-xs">Shared</span>}
            </h1>
            <p className="text-sm text-muted-foreground">Your recordings, transcripts and notes.</p>
          </div>
          <div className="flex flex-wrap items-center gap-2">
            {folder && hasSubfolders && (
              <div role="group" aria-label="Scope" className="flex rounded-[var(--radius)] border border-border p-0.5 text-sm">
                <button type="button" aria-pressed={!withSubs} title="List only meetings filed directly in this folder"
                  className={`rounded px-2 py-1 ${!withSubs ? 'bg-muted font-semibold' : ''}`} onClick={() => setScope(false)}>This folder</button>
                <button type="button" aria-pressed={withSubs} title="Also list meetings from every subfolder"
                  className={`rounded px-2 py-1 ${withSubs ? 'bg-muted font-semibold' : ''}`} onClick={() => setScope(true)}>Include subfolders</button>
              </div>
            )}
            {folder && (
              <button type="button" className="btn" title={`Automations for this folder: scheduled digests and rules for ${name}`}
                onClick={() => actions.openFolderAutomations(folder)}><Bot size={14} /> Automations</button>
            )}
            {folder && signedIn && (
              <button type="button" className="btn" title={`Invite teammates to ${name} (subfolders included)`}
                onClick={() => actions.shareFolder(folder)}><UserPlus size={14} /> Share</button>
            )}
            <ImportMenu target={{ folderId: folder?.id ?? null, folderName: folder?.name ?? 'No folder' }} onError={setImportError}
              onOpenMeeting={(id, fresh) => actions.openMeeting(id, { fresh })}
              onReload={() => setImports((n) => n + 1)} />
            <button type="button" className="btn" aria-pressed={chatOpen} title={`Ask questions grounded in the meetings of ${name}`}
              onClick={() => setChatOpen((o) => !o)}><MessageSquare size={14} /> Chat</button>
            <NewRecording actions={actions} />
          </div>
        </header>
        {folder && FolderReports && <div className="px-6"><FolderReports folderIds={include ? subfolders : [folder.id]} /></div>}
        {importError && <p role="alert" className="mx-6 mb-3 rounded-[var(--radius)] border border-danger p-2 text-sm">{importError}</p>}
        {!folder && (
          <div className="px-6 pb-3">
            <WelcomeCard id="sonvel-home" title="Welcome to Sonvel"
              body={`Your private meeting notetaker. Recording and transcription happen on your ${DEVICE_WORD} — no bot joins the call, and nothing leaves it unless you choose to sync or allow cloud AI. Meetings land in this list; Tasks, Chat and Knowledge grow from them.`}
              next={{ label: 'Start your first recording', onClick: () => actions.startRecording() }} />
          </div>
        )}
        <ComingUp onRecord={() => actions.startRecording()} onOpenMeeting={(id) => actions.openMeeting(id)} />
        <div className="min-h-0 flex-1">
          {load.status === 'loading' && <p className="px-6 text-sm text-muted-foreground" role="status">Loading…</p>}
          {load.status === 'error' && <ErrorLine message={load.message} onRetry={() => { setLoad({ status: 'loading' }); readAgain(); }} />}
          {load.status === 'ready' && load.meetings.length === 0 && (
            <EmptyState title="No meetings yet"
              body="Sonvel records your mic and your device's system audio — no bot joins the call. Start a recording and it lands here automatically. Private by design: audio is discarded after transcription."
              action={<button type="button" className="btn-primary" onClick={() => actions.startRecording()}>Start your first recording</button>} />
          )}
          {load.status === 'ready' && load.meetings.length > 0 && (
            <div className="flex h-full flex-col">
              <p className="px-6 pb-2 text-xs text-muted-foreground">
                Tip: right-click a meeting for actions, or drag it onto a sidebar folder to file it. Star a meeting to pin it to the top.
              </p>
              <div className="min-h-0 flex-1">
                <VirtualRows<ListRow> rows={rows} rowKey={(r) => r.key} label="Meetings" apiRef={rowsApi}
                  size={(r) => (r.kind === 'heading' ? 36 : rowHeight(r.meeting))}
                  render={(r, i) => (r.kind === 'heading'
                    ? <h2 className="flex items-center gap-1.5 px-5 pb-1 pt-3 text-xs font-semibold uppercase tracking-wide text-muted-foreground">
                        {r.starred && <Star size={12} fill="currentColor" aria-hidden="true" />}{r.label}
                      </h2>
                    : <MeetingRow meeting={r.meeting} fullDate={r.fullDate} tags={tags.get(r.meeting.id)} index={i} on={rowHandlers}
                        transcribing={late.running.get(r.meeting.id)} />)} />
              </div>
            </div>
          )}
        </div>
      </section>
      {chatOpen && (
        <FolderChat key={folder?.id ?? ''} folderId={folder?.id ?? null} name={name} folderIds={include ? subfolders : null}
          onClose={() => setChatOpen(false)} onOpenSettings={() => actions.openSettings('ai')} />
      )}
      {menu && <ContextMenu x={menu.x} y={menu.y} items={menuItems(menu.m)} onClose={() => setMenu(null)} label={menu.m.title} />}
      {deleting && (
        <ConfirmDialog title={`Delete “${deleting.title}”?`}
          body="This removes the meeting from Sonvel on this device. The Markdown folder on disk is left untouched."
          confirmLabel="Delete meeting" onClose={() => setDeleting(null)}
          onConfirm={async () => { await deleteMeeting({ id: deleting.id }); mirror().meetingDeleted(deleting.id); patch(deleting.id, () => null); actions.changed(); }} />
      )}
    </div>
  );
}
