// Left column: new recording, navigation, the folder tree with drag and drop,
// and the account, help and settings entries.
import { useState, type DragEvent, type ReactNode } from 'react';
import {
  Bot, CheckSquare, ChevronDown, ChevronRight, FolderPlus, Inbox, Library, LogIn, MessageSquare, Pencil, Settings, Star,
  Trash2, Users, Video, HelpCircle, BookOpen,
} from 'lucide-react';
import type { Project } from '../../bridge/records';
import { kv } from '../../services/kv-store';
import { KEYS } from '../../services/settings';
import type { LibraryProps } from '../../shell/slots';
import type { LibrarySlots } from './slots';
import type { ViewId } from '../../shell/nav';
import { ContextMenu, type MenuItem } from '../../components/ContextMenu';
import { MEETING_DRAG, PROJECT_DRAG, dropAction, folderRows, parseExpanded } from './library';

const NAV: { id: ViewId; label: string; icon: typeof Bot }[] = [
  { id: 'meetings', label: 'Meetings', icon: Video },
  { id: 'tasks', label: 'Tasks', icon: CheckSquare },
  { id: 'chat', label: 'Chat', icon: MessageSquare },
  { id: 'knowledge', label: 'Knowledge', icon: BookOpen },
  { id: 'automations', label: 'Automations', icon: Bot },
];

function Entry({ label, icon, active, onClick, title, tour, badge, drop }: {
  label: string; icon: ReactNode; active?: boolean; onClick: () => void; title?: string; tour?: string; badge?: number;
  drop?: { over: boolean; handlers: Record<string, (e: DragEvent) => void> };
}) {
  return (
    <button type="button" onClick={onClick} title={title} data-tour-id={tour} aria-current={active ? 'page' : undefined}
      {...drop?.handlers}
      className={`flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm ${
        active ? 'bg-muted font-semibold' : 'hover:bg-muted'} ${drop?.over ? 'ring-2 ring-accent' : ''}`}>
      {icon}
      <span className="flex-1 truncate">{label}</span>
      {badge !== undefined && badge > 0 && <span className="rounded-full bg-primary px-1.5 text-xs font-semibold">{badge}</span>}
    </button>
  );
}

function readDrag(e: DragEvent): { meeting?: string; project?: string } | null {
  const types = [...e.dataTransfer.types];
  if (!types.includes(MEETING_DRAG) && !types.includes(PROJECT_DRAG)) return null;
  return { meeting: e.dataTransfer.getData(MEETING_DRAG) || undefined, project: e.dataTransfer.getData(PROJECT_DRAG) || undefined };
}

const ours = (e: DragEvent) => e.dataTransfer.types.includes(MEETING_DRAG) || e.dataTransfer.types.includes(PROJECT_DRAG);

export function Sidebar({ state, projects, reviewCount, sharedFolderIds, signedIn, actions, slots: { NewRecording } }:
  LibraryProps & { slots: Pick<LibrarySlots, 'NewRecording'> }) {
  const [expanded, setExpanded] = useState(() => parseExpanded(kv().getItem(KEYS.sidebarExpanded)));
  const [dropOver, setDropOver] = useState<string | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; folder: Project } | null>(null);
  const plain = state.view === 'meetings' && !state.shared && !state.toSort;

  const setOpen = (id: string, open: boolean) => {
    const next = new Set(expanded);
    if (open) next.add(id); else next.delete(id);
    setExpanded(next);
    kv().setItem(KEYS.sidebarExpanded, JSON.stringify([...next]));
  };
  const dropTarget = (target: string | null) => {
    const key = target ?? '*all';
    return {
      over: dropOver === key,
      handlers: {
        onDragOver: (e: DragEvent) => { if (ours(e)) { e.preventDefault(); e.dataTransfer.dropEffect = 'move'; setDropOver(key); } },
        onDragLeave: () => setDropOver((k) => (k === key ? null : k)),
        onDrop: (e: DragEvent) => {
          setDropOver(null);
          const data = readDrag(e);
          if (!data) return;
          e.preventDefault();
          const a = dropAction(projects, target, data);
          if (a?.kind === 'move-meeting') actions.moveMeeting(a.meetingId, a.folderId);
          else if (a?.kind === 'reparent') actions.reparentFolder(a.folderId, a.parentId);
        },
      },
    };
  };
  const newSub = (p: Project) => { if (!expanded.has(p.id)) setOpen(p.id, true); actions.newFolder(p.id); };
  // Beyond Open, Star, New subfolder, Rename and Delete, the menu opens the folder's
  // automations and its sharing: both panels are meant to be reachable from the tree.
  const folderMenu = (p: Project): MenuItem[] => [
    { label: 'Open', onClick: () => actions.selectFolder(p.id) },
    { label: p.is_favorite ? 'Remove star' : 'Star', onClick: () => actions.toggleFolderStar(p) },
    { label: 'New subfolder', onClick: () => newSub(p) },
    { label: 'Automations…', onClick: () => actions.openFolderAutomations(p) },
    ...(signedIn ? [{ label: 'Share…', onClick: () => actions.shareFolder(p) }] : []),
    { label: 'Rename', separatorBefore: true, onClick: () => actions.renameFolder(p) },
    { label: 'Delete', danger: true, onClick: () => actions.deleteFolder(p) },
  ];
  const openMenuAt = (el: HTMLElement, p: Project) => {
    const r = el.getBoundingClientRect();
    setMenu({ x: r.left + 16, y: r.bottom, folder: p });
  };

  return (
    <nav aria-label="Sidebar" tabIndex={-1} className="flex w-64 shrink-0 flex-col gap-3 overflow-y-auto border-r border-border bg-background p-3">
      <div className="flex items-center gap-2 px-1">
        <svg width="28" height="28" viewBox="0 0 28 28" aria-hidden="true">
          <rect width="28" height="28" rx="7" fill="#343330" />
          {[6, 10, 14, 18, 22].map((x, i) => <rect key={x} x={x - 1} y={[11, 8, 6, 9, 12][i]} width="2" height={[6, 12, 16, 10, 4][i]} rx="1" fill="#ffd200" />)}
          <circle cx="22" cy="6" r="1.6" fill="#fff" />
        </svg>
        <span className="text-lg font-bold">Sonvel</span>
      </div>
      <NewRecording actions={actions} tour="new-recording" />
      <div className="flex flex-col gap-0.5">
        {NAV.map((n) => (
          <Entry key={n.id} label={n.label} icon={<n.icon size={16} aria-hidden="true" />} tour={`nav-${n.id}`}
            active={state.view === n.id && !(n.id === 'meetings' && state.shared)} onClick={() => actions.navigate({ view: n.id })} />
        ))}
      </div>
      <div className="flex flex-col gap-0.5">
        <h2 className="px-2 pb-1 text-xs font-semibold uppercase tracking-wide text-muted-foreground">Folders</h2>
        <Entry label="All meetings" title="All meetings (drop here to unfile)" icon={<Library size={16} aria-hidden="true" />}
          active={plain && state.folderId === null} onClick={() => actions.selectFolder(null)} drop={dropTarget(null)} />
        <Entry label="To sort" title="Meetings waiting to be sorted into a folder" icon={<Inbox size={16} aria-hidden="true" />}
          active={state.toSort} badge={reviewCount} onClick={() => actions.selectToSort()} />
        <ul className="flex flex-col gap-0.5" aria-label="Folders">
          {folderRows(projects, expanded).map(({ project: p, depth, hasChildren, expanded: open }) => {
            const drop = dropTarget(p.id);
            const selected = plain && state.folderId === p.id;
            return (
              <li key={p.id} draggable
                onDragStart={(e) => { e.dataTransfer.setData(PROJECT_DRAG, p.id); e.dataTransfer.effectAllowed = 'move'; }}
                onContextMenu={(e) => { e.preventDefault(); setMenu({ x: e.clientX, y: e.clientY, folder: p }); }}
                {...drop.handlers}
                className={`group flex items-center gap-0.5 rounded-md pr-1 text-sm ${selected ? 'bg-muted font-semibold' : 'hover:bg-muted'} ${
                  drop.over ? 'ring-2 ring-accent' : ''}`}
                style={{ paddingLeft: 8 + 14 * depth }}>
                {hasChildren
                  ? <button type="button" className="icon-btn" aria-label={open ? 'Collapse' : 'Expand'} title={open ? 'Collapse' : 'Expand'}
                      aria-expanded={open} onClick={() => setOpen(p.id, !open)}>
                      {open ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
                    </button>
                  : <span className="w-[22px]" />}
                <button type="button" className="min-w-0 flex-1 truncate py-1.5 text-left" title={p.name}
                  aria-current={selected ? 'page' : undefined} onClick={() => actions.selectFolder(p.id)}
                  onKeyDown={(e) => {
                    if (e.key === 'ContextMenu' || (e.key === 'F10' && e.shiftKey)) { e.preventDefault(); openMenuAt(e.currentTarget, p); }
                  }}>
                  {p.name}
                </button>
                {sharedFolderIds.has(p.id) && <span title="Shared with your team"><Users size={13} aria-label="Shared with your team" /></span>}
                <button type="button" className={`icon-btn ${p.is_favorite ? '' : 'opacity-0 focus:opacity-100 group-hover:opacity-100'}`}
                  aria-label={p.is_favorite ? 'Remove star' : 'Star folder'} title={p.is_favorite ? 'Remove star' : 'Star folder'}
                  aria-pressed={Boolean(p.is_favorite)} onClick={() => actions.toggleFolderStar(p)}>
                  <Star size={13} fill={p.is_favorite ? 'currentColor' : 'none'} />
                </button>
                <span className="hidden gap-0.5 group-focus-within:flex group-hover:flex">
                  <button type="button" className="icon-btn" aria-label="New subfolder" title="New subfolder" onClick={() => newSub(p)}><FolderPlus size={13} /></button>
                  <button type="button" className="icon-btn" aria-label="Rename folder" title="Rename folder" onClick={() => actions.renameFolder(p)}><Pencil size={13} /></button>
                  <button type="button" className="icon-btn" aria-label="Delete folder" title="Delete folder" onClick={() => actions.deleteFolder(p)}><Trash2 size={13} /></button>
                </span>
              </li>
            );
          })}
        </ul>
        <Entry label="New folder" icon={<FolderPlus size={16} aria-hidden="true" />} onClick={() => actions.newFolder(null)} />
      </div>
      <div className="flex flex-col gap-0.5">
        <h2 className="px-2 pb-1 text-xs font-semibold uppercase tracking-wide text-muted-foreground">Shared</h2>
        <Entry label="Shared with me" title="Meetings teammates shared with you" icon={<Users size={16} aria-hidden="true" />}
          active={state.view === 'meetings' && state.shared} onClick={() => actions.selectShared()} />
      </div>
      <div className="mt-auto flex flex-col gap-0.5">
        {!signedIn && (
          <Entry label="Sign in" icon={<LogIn size={16} aria-hidden="true" />} onClick={() => actions.openSettings('account')} />
        )}
        <Entry label="Help & guide" tour="open-help" icon={<HelpCircle size={16} aria-hidden="true" />} onClick={() => actions.help()} />
        <Entry label="Settings" tour="nav-settings" icon={<Settings size={16} aria-hidden="true" />} active={state.view === 'settings'}
          onClick={() => actions.navigate({ view: 'settings' })} />
      </div>
      {menu && <ContextMenu x={menu.x} y={menu.y} items={folderMenu(menu.folder)} onClose={() => setMenu(null)} label={menu.folder.name} />}
    </nav>
  );
}
