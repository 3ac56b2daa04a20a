// The main window's frame: holds what is shown (view, overlay, open meeting,
// folder), the folder dialogs, the palette, banners and page-wide jobs, and
// shows the views the page entry passes in.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useCancellableJob } from '../components/use-cancellable-job';
import { useFields } from '../components/use-fields';
import { Search } from 'lucide-react';
import {
  createProject, deleteProject, listProjects, moveMeetingToProject, renameProject, saveMeeting, setProjectFavorite,
  setProjectParent,
} from '../bridge/commands.gen';
import { onTrayNewRecording, onWatchImported } from '../bridge/events';
import { useHostEvent } from '../bridge/use-host-event';
import { shortcutLabel } from '../bridge/platform';
import type { Project } from '../bridge/records';
import { DetectionBanner, RecoveryBanner, UpdateBannerView } from './Banners';
import { FolderDialog, type FolderDialogState } from '../components/FolderDialog';
import { useBadgeCounts, useMeetingDetection, useRecovery, useUpdates } from './jobs';
import { kv } from '../services/kv-store';
import {
  type NavTarget, type PaletteAction, type ShellState, closeMeeting, initialShell, layoutOf, navigate, openMeeting,
  openSettings, refreshed, selectFolder, startRecording,
} from './nav';
import { Palette } from './Palette';
import { mirror } from '../services/mirror';
import { on } from '../services/page-events';
import { KEYS, settings } from '../services/settings';
import type { LibraryProps, ShellActions, ShellViews } from './slots';
import { track } from '../services/track';

const log = (what: string) => (e: unknown) => console.error(`[shell] ${what}`, e);

function blankNoteTitle(now: Date): string {
  return `Note · ${now.toLocaleDateString(undefined, { month: 'short', day: 'numeric' })}`;
}

export function Shell({ views }: { views: ShellViews }) {
  const [s, setS] = useState<ShellState>(initialShell);
  const [onboarded, setOnboarded] = useState(() => settings.onboarded());
  const [projects, setProjects] = useState<Project[]>([]);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [milestone, setMilestone] = useState(false);
  // The frame's dialogs, each open on what it is about.
  const [{ folderDialog, deleting, helpOpen, folderRules, sharing }, setDialog] = useFields(() => ({
    folderDialog: null as FolderDialogState | null,
    deleting: null as Project | null,
    helpOpen: false,
    folderRules: null as Project | null,
    sharing: null as { folder: Project; email?: string } | null,
  }));
  const {
    folderDialog: setFolderDialog, deleting: setDeleting, helpOpen: setHelpOpen, folderRules: setFolderRules, sharing: setSharing,
  } = setDialog;
  const [sharedFolderIds, setSharedFolderIds] = useState<ReadonlySet<string>>(() => new Set());
  const [detected, setDetected] = useMeetingDetection();
  const { review } = useBadgeCounts(s.refresh);
  const updates = useUpdates();
  const signedIn = views.useSignedIn();

  const current = useRef(s);
  current.current = s;
  const update = useCallback((fn: (s: ShellState) => ShellState) => setS(fn), []);
  const refresh = useCallback(() => update(refreshed), [update]);

  useCancellableJob(({ guard }) => {
    // A failed read keeps the folders shown: they are not gone.
    listProjects<Project[]>().then(guard((p) => setProjects(Array.isArray(p) ? p : [])), () => {});
  }, [s.refresh]);

  useCancellableJob(({ guard }) => {
    if (!signedIn) { setSharedFolderIds(new Set()); return; }
    mirror().sharedFolderIds().then(guard(setSharedFolderIds), () => {});
  }, [s.refresh, signedIn, sharing]);
  const projectsRef = useRef(projects);
  projectsRef.current = projects;
  useEffect(() => {
    const offOpen = on('sonvel:open-sharing', ({ folderId, email }) => {
      const folder = projectsRef.current.find((p) => p.id === folderId);
      if (folder) setSharing({ folder, email });
    });
    const offPulled = on('sonvel:sync-pulled', refresh);
    return () => { offOpen(); offPulled(); };
  }, [refresh]);

  useHostEvent(onWatchImported, refresh);
  useHostEvent(onTrayNewRecording, () => update((x) => startRecording(x, 'meeting', settings.consentEnabled())));
  useEffect(() => {
    const offBriefings = on('sonvel:dossiers-changed', refresh);
    const offImported = on('sonvel:meetings-imported', refresh);
    return () => { offBriefings(); offImported(); };
  }, [refresh]);

  useEffect(() => { track('nav_view', { view: s.view }); }, [s.view]);
  useEffect(() => { if (s.overlay) setDetected(null); }, [s.overlay, setDetected]);
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'k') {
        e.preventDefault();
        setPaletteOpen((open) => !open);
      }
    };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, []);
  useEffect(() => { if (paletteOpen) track('feature_used', { feature: 'command_palette', action: 'opened' }); }, [paletteOpen]);

  const actions: ShellActions = useMemo(() => ({
    navigate: (t: NavTarget) => update((x) => navigate(x, t)),
    startRecording: () => update((x) => startRecording(x, 'meeting', settings.consentEnabled())),
    startMemo: () => update((x) => startRecording(x, 'memo', false)),
    newBlankNote: () => {
      saveMeeting<{ id: string }>({ input: {
        title: blankNoteTitle(new Date()), project_id: current.current.folderId, segments: [], notes: '', summary: '',
        images: [], attendees: null,
      } }).then((m) => update((y) => openMeeting(refreshed(y), m.id, { blank: true })), log('blank note failed'));
    },
    selectFolder: (id) => update((x) => selectFolder(x, id)),
    newFolder: (parentId) => setFolderDialog({ kind: 'create', parentId }),
    renameFolder: (p) => setFolderDialog({ kind: 'rename', id: p.id, name: p.name }),
    deleteFolder: (p) => setDeleting(p),
    toggleFolderStar: (p) => {
      const fav = !p.is_favorite;
      const flip = (v: boolean) => setProjects((list) => list.map((q) => (q.id === p.id ? { ...q, is_favorite: v } : q)));
      flip(fav);
      setProjectFavorite({ id: p.id, fav }).catch(() => flip(!fav));
    },
    moveMeeting: (meetingId, folderId) => {
      moveMeetingToProject({ meetingId, projectId: folderId }).then(() => { mirror().meetingChanged(meetingId); update(refreshed); }, log('move failed'));
    },
    reparentFolder: (folderId, parentId) => {
      setProjectParent({ id: folderId, parentId }).then(() => {
        const p = projectsRef.current.find((x) => x.id === folderId);
        if (p) mirror().folderSaved({ ...p, parent_id: parentId });
        update(refreshed);
      }, log('re-parent failed'));
    },
    selectShared: () => update((x) => navigate(x, { view: 'meetings', shared: true })),
    selectToSort: () => update((x) => ({ ...navigate(x, { view: 'meetings' }), toSort: true })),
    openSettings: (tab = null) => update((x) => openSettings(x, tab)),
    help: () => setHelpOpen(true),
    openMeeting: (id, how) => update((x) => openMeeting(x, id, how)),
    changed: () => update(refreshed),
    openFolderAutomations: (p) => setFolderRules(p),
    shareFolder: (folder, email) => setSharing({ folder, email }),
  }), [update]);

  const runPalette = (a: PaletteAction) => {
    switch (a.kind) {
      case 'record': actions.startRecording(); break;
      case 'new-project': actions.newFolder(null); break;
      case 'go': actions.navigate(a.target); break;
      case 'folder': actions.selectFolder(a.id); break;
      case 'meeting': actions.openMeeting(a.id); break;
    }
  };

  const saveFolder = async (name: string) => {
    const d = folderDialog!;
    if (d.kind === 'create') {
      const p = await createProject<Project>({ name, parentId: d.parentId });
      if (p) mirror().folderSaved(p);
      update((x) => selectFolder(refreshed(x), p?.id ?? null));
    } else {
      await renameProject({ id: d.id, name });
      const p = projectsRef.current.find((x) => x.id === d.id);
      if (p) mirror().folderSaved({ ...p, name });
      refresh();
    }
  };

  const props: LibraryProps = {
    state: s, projects, reviewCount: review, sharedFolderIds, signedIn, actions, FolderReports: views.FolderReports,
  };
  const layout = layoutOf(s, onboarded);
  const finishOnboarding = () => { settings.setOnboarded(true); setOnboarded(true); };
  const showMilestone = () => {
    if (kv().getItem(KEYS.firstMeetingMilestone) !== null) return;
    kv().setItem(KEYS.firstMeetingMilestone, '1');
    setMilestone(true);
    setTimeout(() => setMilestone(false), 6000);
  };

  const [recovery, setRecovery] = useRecovery(refresh);
  const recovered = recovery && (
    <RecoveryBanner recovery={recovery} onDismiss={() => setRecovery(null)}
      onOpen={() => { setRecovery(null); actions.openMeeting(recovery.meetingId); }} />
  );
  const detection = detected && !s.overlay && (
    <DetectionBanner source={detected} onClose={() => setDetected(null)}
      onStart={() => { setDetected(null); actions.startRecording(); }} />
  );
  const overlays = (
    <>
      {s.overlay === 'consent' && (
        <views.Consent onConfirm={() => update((x) => ({ ...x, overlay: 'live' }))} onCancel={() => update((x) => ({ ...x, overlay: null }))} />
      )}
      {folderDialog && <FolderDialog dialog={folderDialog} onSave={saveFolder} onClose={() => setFolderDialog(null)} />}
      {deleting && (
        <views.Confirm title={`Delete “${deleting.name}”?`}
          body="Meetings in this project are kept and moved to Unfiled. The markdown folder on disk is not touched."
          confirmLabel="Delete project" onClose={() => setDeleting(null)}
          onConfirm={async () => {
            await deleteProject({ id: deleting.id });
            mirror().folderDeleted(deleting.id);
            update((x) => refreshed(x.folderId === deleting.id ? { ...x, folderId: null } : x));
          }} />
      )}
      {paletteOpen && !s.overlay && <Palette projects={projects} onRun={runPalette} onClose={() => setPaletteOpen(false)} />}
      {helpOpen && <views.Help onClose={() => setHelpOpen(false)} />}
      {sharing && <views.Sharing folder={sharing.folder} email={sharing.email} onClose={() => setSharing(null)} />}
      {folderRules && (
        <views.FolderAutomations folderId={folderRules.id} folderName={folderRules.name}
          hasSubfolders={projects.some((p) => p.parent_id === folderRules.id)} onClose={() => setFolderRules(null)} />
      )}
      {milestone && (
        <div className="fixed bottom-4 right-4 z-30 w-[22rem]">
          <views.Milestone kind="capability-unlocked" id="first-meeting" title="First meeting captured"
            message="Your notes write themselves from here — kept on your device, private by design." />
        </div>
      )}
    </>
  );

  if (layout === 'onboarding') return <views.Onboarding onDone={finishOnboarding} />;
  if (layout === 'live') {
    const done = (id: string) => { update((x) => openMeeting(refreshed({ ...x, overlay: null }), id, { fresh: true })); showMilestone(); };
    const cancel = () => update((x) => ({ ...x, overlay: null }));
    return <views.Live mode={s.mode} projectId={s.folderId} onSaved={done} onCancel={cancel} />;
  }
  if (layout === 'meeting') {
    const back = () => update(closeMeeting);
    return (
      <>
        {detection}
        {recovered}
        <views.Meeting meetingId={s.openMeetingId!} autoGenerate={s.freshMeetingId === s.openMeetingId}
          focusNotes={s.blankNoteId === s.openMeetingId} onBack={back} onOpenSettings={actions.openSettings}
          onChanged={() => { mirror().meetingChanged(s.openMeetingId!); refresh(); }}
          onShareFolder={actions.shareFolder} />
        {overlays}
      </>
    );
  }

  const content = (() => {
    switch (s.view) {
      case 'meetings':
        if (s.shared) return <views.Shared {...props} />;
        if (s.toSort) return <views.ToSort {...props} />;
        return <views.Meetings {...props} />;
      case 'search': return <views.Search {...props} />;
      case 'tasks': return <views.Tasks {...props} />;
      case 'knowledge': return <views.Knowledge {...props} tab={s.knowledgeTab} />;
      case 'automations': return <views.Automations {...props} tab={s.automationsTab} />;
      case 'settings': return <views.Settings {...props} tab={s.settingsTab} />;
      case 'chat': return <views.Chat {...props} />;
    }
  })();

  return (
    <div className="flex h-full bg-background text-foreground">
      <views.Sidebar {...props} />
      <div className="flex min-w-0 flex-1 flex-col">
        {detection}
        {recovered}
        {updates.banner && (
          <UpdateBannerView banner={updates.banner} onRetry={() => void updates.checker.check(true)}
            onDismissError={() => updates.checker.dismissError()} onInstall={() => void updates.checker.install()}
            onLater={() => updates.checker.later()} onDismiss={() => updates.checker.dismiss()} />
        )}
        <header className="flex items-center gap-3 border-b border-border px-4 py-2">
          <button type="button" data-tour-id="topbar-search" title={`Search (${shortcutLabel('K')})`}
            className="flex w-full max-w-[28rem] items-center gap-2 rounded-[var(--radius)] border border-border bg-background px-3 py-1.5 text-left text-sm text-muted-foreground"
            onClick={() => setPaletteOpen(true)}>
            <Search size={15} aria-hidden="true" />
            <span className="flex-1 truncate">Search meetings, folders, actions…</span>
            <kbd className="rounded border border-border bg-card px-1.5 text-xs">{shortcutLabel('K')}</kbd>
          </button>
          <views.TopBar {...props} />
        </header>
        <main className="min-h-0 flex-1 overflow-hidden">{content}</main>
      </div>
      {overlays}
    </div>
  );
}
