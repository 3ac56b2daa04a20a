// Tabs "Account" (password sign-in, sign-up with a code, reset, single
// sign-on, sign-out and deletion) and "Team & sharing" (folder sharing and
// colleagues from the same mail domain).
import { errorText } from '../../bridge/invoke';
import { useEffect, useRef, useState } from 'react';
import { useCancellableJob } from '../../components/use-cancellable-job';
import { useFields } from '../../components/use-fields';
import { UserRound, Users } from 'lucide-react';
import { oauthLoopbackCancel, oauthLoopbackListen, oauthLoopbackWait } from '../../bridge/commands.gen';
import { services } from '../../bridge/config';
import { folderTree } from '../../bridge/format';
import type { Project } from '../../bridge/records';
import { host } from '../../host';
import { isPersonalAddress, mailDomain, type Colleague } from '../account';
import { ACCOUNT_TEXTS, deleteConfirmed, normalizeCode, signInFailure } from '../account';
import { colleagues, hostedClient, scratchClient, sessionState, watchSessionState } from '../account';
import { useWatched } from '../../components/use-watched';
import { runZelkSignIn, ZELK_TEXTS } from '../account';
import { KEYS, kv } from '../../services/settings';
import { track } from '../../services/track';
import { cooldownLeft } from './format';
import { Card, ErrorLine, Note } from './pieces';
import { settingsSeams } from '../../shell/settings-seams';

type Mode = 'signin' | 'signup' | 'reset' | 'code';

function SignInForm({ notice, setNotice }: { notice: string | null; setNotice: (n: string | null) => void }) {
  const [mode, setMode] = useState<Mode>('signin');
  const [{ name, email, password, code }, setField] = useFields(() => ({ name: '', email: '', password: '', code: '' }));
  const [error, setError] = useState<string | null>(null);
  const [info, setInfo] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [sentAt, setSentAt] = useState<number | null>(null);
  const [now, setNow] = useState(() => Date.now());
  const attempt = useRef(0);
  const [waiting, setWaiting] = useState(false);
  const client = hostedClient();

  useEffect(() => { track('signup_prompt_shown', { surface: 'settings_account' }); }, []);
  const left = cooldownLeft(sentAt, now);
  useEffect(() => {
    if (left <= 0) return;
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, [left > 0]);
  const startCooldown = () => { const t = Date.now(); setSentAt(t); setNow(t); };
  const go = (m: Mode) => { setMode(m); setError(null); setInfo(null); };

  const submit = async () => {
    attempt.current++;
    setWaiting(false);
    setError(null);
    setInfo(null);
    setNotice(null);
    setBusy(true);
    try {
      if (mode === 'signin') {
        const a = await client.signInWithPassword(email.trim(), password);
        if (a.error) {
          const failure = signInFailure(a.error);
          if (failure.kind === 'unconfirmed') setMode('code');
          setError(failure.text);
          return;
        }
        track('signed_in', { method: 'password' });
      } else if (mode === 'signup') {
        const a = await client.signUp(email.trim(), password, name.trim() || email.trim());
        if (a.error) { setError(a.error.message); return; }
        if ((a.data.user?.identities.length ?? 0) > 0) {
          track('account_created');
          setMode('code');
          startCooldown();
        } else {
          setInfo(ACCOUNT_TEXTS.exists);
          setMode('signin');
        }
      } else if (mode === 'code') {
        const c = normalizeCode(code);
        if (!c) { setError(ACCOUNT_TEXTS.badCode); return; }
        const a = await client.verifySignupCode(email.trim(), c);
        if (a.error) { setError(a.error.message); return; }
        track('signed_in', { method: 'signup' });
      } else {
        const a = await client.resetPassword(email.trim(), `${services().webAppUrl.replace(/\/$/, '')}/reset`);
        if (a.error) { setError(a.error.message); return; }
        setInfo(ACCOUNT_TEXTS.resetSent);
        setMode('signin');
      }
    } finally {
      setBusy(false);
    }
  };

  const resend = async () => {
    setBusy(true);
    setError(null);
    try {
      const a = await client.resendSignupCode(email.trim());
      if (a.error) { setError(a.error.message); return; }
      setInfo(ACCOUNT_TEXTS.codeSent);
      startCooldown();
    } finally {
      setBusy(false);
    }
  };

  const zelk = async () => {
    const mine = ++attempt.current;
    const current = () => attempt.current === mine;
    setError(null);
    setInfo(null);
    setNotice(null);
    setWaiting(true);
    const outcome = await runZelkSignIn({
      listen: async () => Number(await oauthLoopbackListen<unknown>({ portPreference: null })),
      wait: async (state) => String(await oauthLoopbackWait<unknown>({ expectedState: state })),
      cancel: async () => { await oauthLoopbackCancel(); },
      openUrl: (url) => host().openUrl(url),
      webAppUrl: services().webAppUrl,
      exchange: async (url, body) => {
        const res = await fetch(url, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body), credentials: 'omit' });
        let parsed: unknown = null;
        try { parsed = await res.json(); } catch { /* not JSON */ }
        return { ok: res.ok, body: parsed };
      },
      verify: async (tokenHash) => {
        const a = await scratchClient().verifyTokenHash(tokenHash);
        if (a.error) return { error: a.error.message };
        return a.data ? { access_token: a.data.access_token, refresh_token: a.data.refresh_token } : null;
      },
      setSession: async (access, refresh) => (await client.setSession(access, refresh)).error?.message ?? null,
    }, current);
    if (outcome.kind === 'stale') return;
    setWaiting(false);
    if (outcome.kind === 'error') { setError(outcome.message); return; }
    track('signed_in', { method: 'zelk_id' });
    if (outcome.secured) setNotice(ZELK_TEXTS.secured);
  };

  const mainLabel = mode === 'signup' ? 'Create account' : mode === 'reset' ? 'Send reset link' : mode === 'code' ? 'Confirm and sign in' : 'Sign in';
  return (
    <form className="flex flex-col gap-3" onSubmit={(e) => { e.preventDefault(); void submit(); }}>
      {mode === 'code' ? (
        <>
          <p>Enter the 6-digit code we emailed to {email}.</p>
          <input className="field" inputMode="numeric" autoComplete="one-time-code" maxLength={12} placeholder="123456"
            aria-label="Code" value={code} onChange={(e) => setField.code(e.target.value)} />
          <Note>You can also click the link in the email.</Note>
        </>
      ) : (
        <>
          {mode === 'signup' && <input className="field" placeholder="Your name" aria-label="Your name" value={name} onChange={(e) => setField.name(e.target.value)} />}
          <input className="field" type="email" placeholder="you@company.com" aria-label="Email" value={email} onChange={(e) => setField.email(e.target.value)} />
          {mode !== 'reset' && <input className="field" type="password" placeholder="Password" aria-label="Password" value={password} onChange={(e) => setField.password(e.target.value)} />}
        </>
      )}
      <ErrorLine text={error} />
      {info && <p role="status" className="text-xs">{info}</p>}
      <button type="submit" className="btn-primary self-start" disabled={busy || waiting}>{mainLabel}</button>
      <div className="flex flex-wrap gap-3 text-xs">
        {mode === 'code' && (
          <>
            <button type="button" className="underline" onClick={() => go('signin')}>Back to sign in</button>
            <button type="button" className="underline" disabled={busy || left > 0} onClick={() => void resend()}>
              {left > 0 ? `Resend code (${left}s)` : 'Resend code'}
            </button>
          </>
        )}
        {mode !== 'code' && (mode === 'signin'
          ? <button type="button" className="underline" onClick={() => go('signup')}>Create account</button>
          : <button type="button" className="underline" onClick={() => go('signin')}>Have an account? Sign in</button>)}
        {mode !== 'reset' && mode !== 'code' && <button type="button" className="underline" onClick={() => go('reset')}>Forgot password?</button>}
      </div>
      <div className="flex flex-col gap-1 border-t border-border pt-3">
        {waiting ? (
          <>
            <p>Finish signing in with Zelk ID in your browser, then come back here.</p>
            <button type="button" className="btn self-start" onClick={() => { attempt.current++; setWaiting(false); }}>Cancel</button>
          </>
        ) : (
          <>
            <button type="button" className="btn self-start" disabled={busy} onClick={() => void zelk()}>Continue with Zelk ID</button>
            <Note>Same account as your Sonvel email — your Sonvel password still works.</Note>
          </>
        )}
      </div>
      {notice && <Notice text={notice} onDone={() => setNotice(null)} />}
    </form>
  );
}

function Notice({ text, onDone }: { text: string; onDone: () => void }) {
  return (
    <div role="status" className="flex flex-col gap-2 rounded border border-border bg-surface p-3">
      <p>{text}</p>
      <button type="button" className="btn self-start" onClick={onDone}>Got it</button>
    </div>
  );
}

export function AccountTab() {
  const { session, loading } = useWatched(sessionState, watchSessionState);
  const [notice, setNotice] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [typed, setTyped] = useState('');
  const [deleting, setDeleting] = useState(false);
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);

  const remove = async () => {
    setDeleting(true);
    setResult(null);
    try {
      const token = hostedClient().current()?.access_token;
      if (!token) { setResult({ ok: false, text: 'You appear to be signed out. Sign in again and retry.' }); return; }
      let res: Response;
      try {
        res = await fetch(`${services().webAppUrl.replace(/\/$/, '')}/api/account/delete`, {
          method: 'POST', headers: { Authorization: `Bearer ${token}` }, credentials: 'omit',
        });
      } catch (e) {
        setResult({ ok: false, text: errorText(e) });
        return;
      }
      if (!res.ok) {
        let body: { error?: unknown } = {};
        try { body = await res.json(); } catch { /* no body */ }
        setResult({ ok: false, text: typeof body.error === 'string' && body.error ? body.error : `Account deletion failed (${res.status}).` });
        return;
      }
      setResult({ ok: true, text: 'Your account and all its cloud data have been permanently deleted.' });
      setConfirming(false);
      await hostedClient().signOut();
      colleagues.clear();
    } finally {
      setDeleting(false);
    }
  };

  return (
    <Card icon={<UserRound size={18} />} title="Account"
      description="Optional. Sign in to sync meetings across devices, share with your team, and get a free monthly AI allowance. Sonvel works fully offline without an account.">
      {result?.ok && <p role="status">{result.text}</p>}
      {loading ? <Note>Loading…</Note> : !session ? <SignInForm notice={notice} setNotice={setNotice} /> : (
        <>
          <p className="font-medium">{session.user.email}</p>
          <p className="text-muted-foreground">Signed in · meetings sync to the cloud</p>
          <button type="button" className="btn self-start"
            onClick={() => { track('signed_out'); colleagues.clear(); void hostedClient().signOut(); }}>Sign out</button>
          {notice && <Notice text={notice} onDone={() => setNotice(null)} />}
          <section aria-label="Delete account" className="flex flex-col gap-2 border-t border-border pt-3">
            <h3 className="font-semibold">Delete account</h3>
            <Note>Permanently deletes your account and everything synced to the cloud — meetings, folders, tags, workflows, connected notetakers and shared access. This cannot be undone. Meeting files kept locally on this device are not removed.</Note>
            {!confirming ? (
              <button type="button" className="btn-danger self-start" onClick={() => { setConfirming(true); setTyped(''); setResult(null); }}>Delete account</button>
            ) : (
              <div className="flex flex-col gap-2">
                <p>Type DELETE to confirm this is permanent.</p>
                <input className="field" placeholder="DELETE" aria-label="Type DELETE" value={typed} onChange={(e) => setTyped(e.target.value)} />
                <div className="flex gap-2">
                  <button type="button" className="btn-danger" disabled={!deleteConfirmed(typed) || deleting} onClick={() => void remove()}>
                    {deleting ? 'Deleting…' : 'Permanently delete account'}
                  </button>
                  <button type="button" className="btn" onClick={() => setConfirming(false)}>Cancel</button>
                </div>
              </div>
            )}
            {result && !result.ok && <ErrorLine text={result.text} />}
          </section>
        </>
      )}
    </Card>
  );
}

// --- team --------------------------------------------------------------------------------------

export function TeamTab({ projects }: { projects: Project[] }) {
  const { session } = useWatched(sessionState, watchSessionState);
  const [chosen, setChosen] = useState('');
  const [people, setPeople] = useState<Colleague[]>([]);
  const [dismissed, setDismissed] = useState(() => kv().getItem(KEYS.teammatesDismissed) === '1');
  const email = session?.user.email ?? null;
  useCancellableJob(({ guard }) => {
    if (!session || dismissed || isPersonalAddress(email)) { setPeople([]); return; }
    void colleagues.list().then(guard(setPeople));
  }, [session, dismissed, email]);
  const tree = folderTree(projects);
  const domain = mailDomain(email);
  const share = (folderId: string, to?: string) => settingsSeams().openSharing(folderId, to);
  return (
    <Card icon={<Users size={18} />} title="Team & sharing"
      description="Sonvel shares by folder: invite teammates to a folder (subfolders included) with viewer, editor or admin roles. Folders you don't share stay private.">
      {!session ? <p>Sign in (Account tab) to share with your team.</p>
        : tree.length === 0 ? <p>Create a folder first — then you can share it here or from any meeting.</p> : (
          <div className="flex gap-2">
            <select className="field" aria-label="Folder to share" value={chosen} onChange={(e) => setChosen(e.target.value)}>
              <option value="">Choose a folder…</option>
              {tree.map(({ project, depth }) => <option key={project.id} value={project.id}>{`${'   '.repeat(depth)}${project.name}`}</option>)}
            </select>
            <button type="button" className="btn" disabled={!chosen} onClick={() => share(chosen)}>Manage members</button>
          </div>
        )}
      {session && !dismissed && people.length > 0 && (
        <section aria-label="People at your company" className="flex flex-col gap-2 border-t border-border pt-3">
          <div className="flex items-center justify-between">
            <h3 className="font-semibold">People at your company</h3>
            <button type="button" className="btn-ghost text-xs" onClick={() => { kv().setItem(KEYS.teammatesDismissed, '1'); setDismissed(true); }}>Don't show this</button>
          </div>
          <p>{`${people.length} ${people.length === 1 ? 'person' : 'people'}${domain ? ` on ${domain}` : ''} already use Sonvel. Share a folder to collaborate.`}</p>
          <ul className="flex flex-col gap-1">
            {people.map((p) => (
              <li key={p.email} className="flex items-center gap-2">
                <span className="font-medium">{p.display_name ?? p.email}</span>
                {p.display_name && <span className="text-xs text-muted-foreground">{p.email}</span>}
                <button type="button" className="btn ml-auto" disabled={tree.length === 0}
                  title={tree.length === 0 ? 'Create a folder first' : 'Share a folder with this teammate'}
                  onClick={() => share(chosen || tree[0].project.id, p.email)}>Share a folder…</button>
              </li>
            ))}
          </ul>
        </section>
      )}
    </Card>
  );
}
