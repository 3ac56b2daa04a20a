// Sharing a folder: invite a teammate by e-mail with a role, and the people
// who already have access, with their roles and removal.
import { useCallback, useEffect, useState } from 'react';
import { errorText } from '../../bridge/invoke';
import type { Project } from '../../bridge/records';
import { sessionState, watchSessionState } from '../account';
import { useWatched } from '../../components/use-watched';
import { Dialog } from '../../components/Dialog';
import { memberLabel } from '../sync';
import { hostedSync } from '../sync';
import type { HostedSync } from '../sync';

export interface ShareDialogProps {
  folder: Project;
  email?: string;
  userId: string;
  sync: Pick<HostedSync, 'shareFolder' | 'members' | 'updateMember' | 'removeMember'>;
  onClose: () => void;
}

const ROLES = [['viewer', 'Viewer'], ['editor', 'Editor'], ['admin', 'Admin']] as const;
type Member = Awaited<ReturnType<HostedSync['members']>>[number];

export function ShareDialog({ folder, email: prefill, userId, sync, onClose }: ShareDialogProps) {
  const [email, setEmail] = useState(prefill ?? '');
  const [role, setRole] = useState('editor');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState<string | null>(null);
  const [members, setMembers] = useState<Member[] | null>(null);
  const [membersError, setMembersError] = useState<string | null>(null);

  const reload = useCallback(() => {
    sync.members(folder.id).then((m) => { setMembers(m); setMembersError(null); }, (e) => setMembersError(errorText(e)));
  }, [sync, folder.id]);
  useEffect(reload, [reload]);

  const share = async () => {
    const to = email.trim();
    setBusy(true);
    setError(null);
    setDone(null);
    try {
      await sync.shareFolder(userId, folder, to, role);
      setDone(`Shared with ${to}`);
      setEmail('');
      reload();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const act = (p: Promise<unknown>) => { p.then(reload, (e) => setMembersError(errorText(e))); };

  return (
    <Dialog title={`Share “${folder.name}”`} onClose={onClose} width={480}>
      <h2 className="text-lg font-semibold">Share “{folder.name}”</h2>
      <p className="mt-2 text-sm text-muted-foreground">
        Invite a teammate by email. They need a Sonvel account; meetings in this folder — and in its subfolders — sync to them with the role you choose. Folders you don't share stay private to you.
      </p>
      <form className="mt-3 flex gap-2" onSubmit={(e) => { e.preventDefault(); if (!busy && email.trim()) void share(); }}>
        <input className="field flex-1" type="email" aria-label="Email" placeholder="teammate@company.com" value={email}
          onChange={(e) => setEmail(e.target.value)} />
        <select className="field w-28" aria-label="Role" value={role} onChange={(e) => setRole(e.target.value)}>
          {ROLES.map(([v, label]) => <option key={v} value={v}>{label}</option>)}
        </select>
        <button type="submit" className="btn-primary" disabled={busy || !email.trim()}>Share</button>
      </form>
      {error && <p role="alert" className="mt-2 text-sm text-danger">{error}</p>}
      {done && <p role="status" className="mt-2 text-sm">{done}</p>}
      <h3 className="mt-4 text-sm font-semibold">People with access</h3>
      {membersError && <p role="alert" className="mt-1 text-sm text-danger">{membersError}</p>}
      <ul className="mt-2 flex flex-col gap-2" aria-label="People with access">
        {(members ?? []).map((m) => {
          const self = m.user_id === userId;
          return (
            <li key={m.user_id} className="flex items-center gap-2 text-sm">
              <span className="flex-1 truncate">{memberLabel(m, userId)}</span>
              <select className="field w-28 py-0.5" aria-label={`Role of ${memberLabel(m, userId)}`} value={m.role} disabled={self}
                title={self ? 'You can\'t change your own role' : 'Change role'}
                onChange={(e) => act(sync.updateMember(folder.id, m.user_id, e.target.value))}>
                {ROLES.map(([v, label]) => <option key={v} value={v}>{label}</option>)}
              </select>
              <button type="button" className="btn" onClick={() => act(sync.removeMember(folder.id, m.user_id))}>
                {self ? 'Leave this share' : 'Remove access'}
              </button>
            </li>
          );
        })}
      </ul>
      <div className="mt-4 flex justify-end"><button type="button" className="btn" onClick={onClose}>Done</button></div>
    </Dialog>
  );
}

/** The dialog as the frame opens it: the signed-in user and the page's mirror. */
export function FolderSharing({ folder, email, onClose }: { folder: Project; email?: string; onClose: () => void }) {
  const { user } = useWatched(sessionState, watchSessionState);
  if (!user) return null;
  return <ShareDialog folder={folder} email={email} userId={user.id} sync={hostedSync()} onClose={onClose} />;
}
