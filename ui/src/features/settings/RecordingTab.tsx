// Tab "Recording": consent and privacy switches, speech engine, custom
// dictionary, dictation, the Meeting Copilot, meeting prep and known speakers.
import { useEffect, useRef, useState } from 'react';
import { AudioLines, BookA, Bot, CalendarClock, Keyboard, ShieldCheck, Users } from 'lucide-react';
import {
  deleteSpeaker, getDictionary, listSpeakers, mergeSpeakers, previewDictionary, renameSpeaker, setDetectionEnabled, setDictionary,
} from '../../bridge/commands.gen';
import { errorText } from '../../bridge/invoke';
import { DEVICE_WORD } from '../../bridge/platform';
import { host } from '../../host';
import { analyticsConfigured, analyticsHost } from '../analytics';
import { CLOUD_MODELS } from '../../services/ai/models';
import { copilotVisionModel } from '../../services/ai/model-choice';
import { cloudConsent, storeCloudConsent } from '../../services/ai/consent';
import { consentParagraphs } from './CloudConsentPrompt';
import { services } from '../../bridge/config';
import {
  SCREEN_AWARENESS_NOTE, readCopilotStatus, readDictationStatus, setDictationHotkey, showCopilot, switchCopilot, switchDictation, tryDictation,
  type CopilotStatus, type DictationStatus,
} from '../dictation';
import { on } from '../../services/page-events';
import { settings } from '../../services/settings';
import { ConfirmDialog } from '../../components/ConfirmDialog';
import { acceleratorFromKey, plural, shortcutWords } from './format';
import { Card, Check, ErrorLine, Note, Select, useSaved } from './pieces';

export interface EngineInfo { id: string; label: string; available: boolean; is_default: boolean }

export function RecordingTab({ engines }: { engines: EngineInfo[] | null }) {
  return (
    <>
      <PrivacyCard />
      <TranscriptionCard engines={engines} />
      <DictionaryCard />
      <DictationCard />
      <CopilotCard />
      <MeetingPrepCard />
      <PeopleCard />
    </>
  );
}

function useWindowFocus(fn: () => void): void {
  const latest = useRef(fn);
  latest.current = fn;
  useEffect(() => {
    latest.current();
    const f = () => latest.current();
    window.addEventListener('focus', f);
    return () => window.removeEventListener('focus', f);
  }, []);
}

export const USAGE_LABEL = 'Share anonymous usage data';
export const REPORTS_LABEL = 'Send anonymous crash & error reports';

/** The two telemetry switches with what they mean; shown while the service is configured. */
export function DataSharing() {
  const saved = useSaved();
  const [usage, setUsage] = useState(settings.usageData());
  const [reports, setReports] = useState(settings.errorReports());
  const privacy = services().privacyUrl;
  return (
    <div className="flex flex-col gap-3" data-tour-id="settings-data-sharing">
      <Check label={USAGE_LABEL} checked={usage} onChange={(v) => { settings.setUsageData(v); setUsage(v); saved(); }}
        note="Off by default. When on, tells Zelk which features get used so we can improve Sonvel: things like “a recording started”, “a summary was made”, “an import finished”, which screen you opened, the app version and your operating system. Durations and counts are rounded into ranges. It never includes your recordings, transcripts, notes, summaries, meeting titles, people’s names, file names, or anything you type. If you’re signed in it’s tied to your account ID (not your email) so we can see the web and desktop apps together. Untick to stop immediately." />
      <Check label={REPORTS_LABEL} checked={reports} onChange={(v) => { settings.setErrorReports(v); setReports(v); saved(); }}
        note="Off by default. When on, Sonvel sends a short report to Zelk when something breaks: the error type, a cleaned-up error message and code location, the app version, and your operating system and chip type. It never sends recordings, transcripts, notes, meeting titles, people's names, file names or file contents, and it isn't linked to your account. Turn it off any time — sending stops immediately." />
      <Note>
        Both go to {analyticsHost()}.{privacy && <> Read exactly what is and isn't collected in our{' '}
          <button type="button" className="underline" onClick={() => { void host().openUrl(privacy).catch(() => {}); }}>Privacy policy</button>.</>}
      </Note>
    </div>
  );
}

function PrivacyCard() {
  const saved = useSaved();
  const [consent, setConsent] = useState(settings.consentEnabled());
  const [detect, setDetect] = useState(settings.autoDetect());
  const [system, setSystem] = useState(settings.systemAudio());
  const [text, setText] = useState(settings.consentText());
  const [cloud, setCloud] = useState(cloudConsent() === 'granted');
  useEffect(() => {
    return on('sonvel:cloud-ai-consent-changed', () => setCloud(cloudConsent() === 'granted'));
  }, []);
  return (
    <Card icon={<ShieldCheck size={18} />} title="Privacy & consent" description="Sonvel is private by design and never trains on your data.">
      <Check label="Show a consent reminder before recording" checked={consent}
        onChange={(v) => { settings.setConsentEnabled(v); setConsent(v); saved(); }} />
      <Check label="Detect Zoom / Meet / Teams calls and offer to record" checked={detect}
        onChange={(v) => { settings.setAutoDetect(v); setDetect(v); setDetectionEnabled({ enabled: v }).catch(() => {}); saved(); }}
        note="Watches for mic activity alongside a known meeting app. Detection runs locally; nothing is recorded until you choose to." />
      <Check label="Also capture system audio (other participants)" checked={system}
        onChange={(v) => { settings.setSystemAudio(v); setSystem(v); saved(); }}
        note={`Records what you hear (remote voices) through the sound server's monitor of your speakers, labeled “Others.” Off by default — on some ${DEVICE_WORD}s it can interfere with the microphone. Takes effect on your next recording.`} />
      <label className="flex flex-col gap-1">
        <span className="font-medium">Consent disclosure text</span>
        <textarea className="field" rows={3} value={text} onChange={(e) => setText(e.target.value)}
          onBlur={() => { settings.setConsentText(text); saved(); }} />
        <Note>Audio retention: discarded after transcription (configurable storage arrives in a later phase).</Note>
      </label>
      {analyticsConfigured() && <DataSharing />}
      <div data-tour-id="settings-cloud-ai-consent">
        <Check label="Allow cloud AI (share meeting text with AI providers)" checked={cloud}
          onChange={(v) => { storeCloudConsent(v ? 'granted' : 'denied'); setCloud(v); saved(); }}
          note={<>{consentParagraphs().map((p) => <span key={p.slice(0, 16)} className="block">{p}</span>)}
            <span className="block">Untick to stop immediately: cloud AI requests are refused until you allow it again.</span></>} />
      </div>
    </Card>
  );
}

function TranscriptionCard({ engines }: { engines: EngineInfo[] | null }) {
  const saved = useSaved();
  const [engine, setEngine] = useState(settings.asrEngine());
  const list = engines ?? [];
  return (
    <Card icon={<AudioLines size={18} />} title="Transcription" description="How Sonvel turns audio into text and tells speakers apart.">
      <p>On-device transcription · speaker labels: Me / Others · multi-speaker diarization for in-person meetings.</p>
      {list.length > 0 && (
        <fieldset className="flex flex-col gap-1">
          <legend className="font-medium">Speech engine</legend>
          {list.map((e) => (
            <label key={e.id} className="flex items-start gap-2">
              <input type="radio" name="asr-engine" checked={engine === e.id} disabled={!e.available}
                onChange={() => { settings.setAsrEngine(e.id); setEngine(e.id); saved(); }} />
              <span>{e.label}{e.is_default && <span className="block text-xs text-muted-foreground">Bundled with Sonvel; works fully offline.</span>}</span>
            </label>
          ))}
        </fieldset>
      )}
      {list.length <= 1 && <Note>Alternative engines (e.g. Parakeet for faster transcription) will appear here when installed.</Note>}
    </Card>
  );
}

export const DICTIONARY_TEMPLATE = [
  '# Custom dictionary', '# One term per line: - term | weight | sounds like', '# Weight (optional, 0.1–10): higher survives longer when space runs out.',
  '# Sounds-like (optional): common mis-hearings, comma-separated.', '', '- Zelk | 3 | Selk, Zelc', '- Sonvel | 2', '',
].join('\n');

function DictionaryCard() {
  const saved = useSaved();
  const [text, setText] = useState<string | null>(null);
  const [stored, setStored] = useState<string | null>(null);
  const [changed, setChanged] = useState(false);
  const [count, setCount] = useState(0);
  const asked = useRef(0);
  const recount = (content: string) => {
    const n = ++asked.current;
    previewDictionary<unknown>({ content }).then(
      (c) => { if (n === asked.current) setCount(typeof c === 'number' ? c : 0); },
      () => { if (n === asked.current) setCount(0); },
    );
  };
  useEffect(() => {
    getDictionary<unknown>().then((v) => {
      const c = typeof v === 'string' ? v : '';
      setText(c);
      setStored(c);
      recount(c);
    }, () => { setText(''); setStored(''); });
  }, []);
  const edit = (v: string) => { setText(v); setChanged(true); recount(v); };
  return (
    <Card icon={<BookA size={18} />} title="Custom dictionary"
      description="Words Sonvel keeps mishearing — niche product names, jargon, unusual surnames. Weighted terms bias the transcriber. Stored as dictionary.md in your save folder.">
      <textarea className="field font-mono" rows={8} aria-label="Custom dictionary" placeholder={text === null ? 'Loading…' : DICTIONARY_TEMPLATE}
        value={text ?? ''} disabled={text === null} onChange={(e) => edit(e.target.value)} />
      <p role="status">{plural(count, 'term', 'terms')} recognised · paste any list — lines starting with “-” count.</p>
      <div className="flex gap-2">
        {stored === '' && text === '' && <button type="button" className="btn" onClick={() => edit(DICTIONARY_TEMPLATE)}>Insert template</button>}
        <button type="button" className="btn-primary" disabled={!changed}
          onClick={() => {
            const content = text ?? '';
            setDictionary<unknown>({ content }).then((n) => {
              if (typeof n === 'number') setCount(n);
              setStored(content);
              setChanged(false);
              saved();
            }, () => {});
          }}>Save</button>
      </div>
    </Card>
  );
}

function HotkeyButton({ shortcut, onCapture }: { shortcut: string; onCapture: (accelerator: string) => void }) {
  const [capturing, setCapturing] = useState(false);
  useEffect(() => {
    if (!capturing) return;
    const key = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      if (e.key === 'Escape') { setCapturing(false); return; }
      const acc = acceleratorFromKey(e);
      if (acc === null) return;
      setCapturing(false);
      onCapture(acc);
    };
    // Caught before any other handler of the page.
    window.addEventListener('keydown', key, true);
    return () => window.removeEventListener('keydown', key, true);
  }, [capturing, onCapture]);
  return (
    <button type="button" className="btn font-mono" aria-label="Hotkey" onClick={() => setCapturing(true)}>
      {capturing ? 'Press keys…' : shortcutWords(shortcut)}
    </button>
  );
}

function DictationCard() {
  const saved = useSaved();
  const [s, setS] = useState<DictationStatus | null>(null);
  const read = () => { void readDictationStatus().then(setS); };
  useWindowFocus(read);
  if (!s?.supported) return null;
  return (
    <Card icon={<Keyboard size={18} />} title="Dictate anywhere"
      description={`Press a hotkey in any app, speak, and Sonvel types it in for you — transcribed on-device, nothing leaves this ${DEVICE_WORD}.`}>
      <Check label="Enable system-wide dictation" checked={s.enabled}
        onChange={(v) => {
          setS({ ...s, enabled: v });
          switchDictation(v).then(() => saved(), () => {}).finally(read);
        }} />
      {s.enabled && (
        <div className="flex flex-col gap-1">
          <span className="font-medium">Hotkey</span>
          <Note>Press it in any app to start; press again (or ⏎) to insert, Esc to cancel.</Note>
          <div><HotkeyButton shortcut={s.shortcut} onCapture={(acc) => { setDictationHotkey(acc).then(() => saved(), () => {}).finally(read); }} /></div>
        </div>
      )}
      <p>{s.accessibility ? 'Accessibility permission granted' : 'Accessibility permission needed'}</p>
      {!s.accessibility && <Note>Your desktop must let Sonvel send key presses to other apps. On a Wayland session without X11 support typing into other windows is not possible — come back after switching to an X11 session; this updates automatically.</Note>}
      <div className="flex items-center gap-2">
        <button type="button" className="btn" onClick={() => { tryDictation().catch(() => {}); }}>Try it now</button>
        <Note>Opens the dictation bar so you can test your hotkey.</Note>
      </div>
      <Note>{`Fully on-device — the audio and text never leave this ${DEVICE_WORD}. Dictation pauses while a meeting is recording (they share the microphone). It can’t type into password fields — there the text is copied to your clipboard instead.`}</Note>
    </Card>
  );
}

function CopilotCard() {
  const saved = useSaved();
  const [s, setS] = useState<CopilotStatus | null>(null);
  const [aware, setAware] = useState(settings.copilotScreenAwareness());
  const [vision, setVision] = useState(copilotVisionModel());
  const read = () => { void readCopilotStatus().then(setS); };
  useWindowFocus(read);
  if (!s?.supported) return null;
  const visionModels = CLOUD_MODELS.filter((m) => m.images).map((m) => ({ value: m.id, label: m.byok ? `${m.label} · BYOK — ${m.note}` : `${m.label} — ${m.note}` }));
  return (
    <Card icon={<Bot size={18} />} title="Meeting Copilot"
      description="Summon a private on-screen panel during a recording for on-demand AI help — what to say next, follow-up questions, or a quick recap — drawn from the last few minutes of the conversation.">
      <Check label="Enable the Meeting Copilot" checked={s.enabled}
        onChange={(v) => { setS({ ...s, enabled: v }); switchCopilot(v).then(() => saved(), () => {}).finally(read); }} />
      {s.enabled && (
        <>
          <div className="flex flex-col gap-1">
            <span className="font-medium">Hotkey</span>
            <Note>Press it during a recording to show or hide the Copilot.</Note>
            <kbd className="self-start rounded border border-border px-2 font-mono">{shortcutWords(s.shortcut)}</kbd>
          </div>
          <div className="flex items-center gap-2">
            <button type="button" className="btn" onClick={() => { showCopilot().catch(() => {}); }}>Try it</button>
            <Note>Opens the Copilot panel so you can see where it appears.</Note>
          </div>
          <Note>The Copilot answers only from your live transcript and uses your selected AI model — nothing extra is sent, unless you turn on screen awareness below. Its panel is private to you, but it shows in screen shares and recordings of your screen: hide it before you share.</Note>
        </>
      )}
      <Check label="Screen awareness" checked={aware}
        onChange={(v) => {
          settings.setCopilotScreenAwareness(v);
          if (v) settings.setCopilotScreenDisclosed(true);
          setAware(v);
          saved();
        }}
        note={SCREEN_AWARENESS_NOTE} />
      {aware && (visionModels.length > 0 ? (
        <>
          <Select label="Screen-awareness model" value={vision} options={visionModels}
            onChange={(v) => { settings.setCopilotVisionModel(v); setVision(v); saved(); }} />
          <Note>Screenshots are sent only to this vision-capable model — your default AI model stays text-only and never receives an image.</Note>
        </>
      ) : <Note>No vision-capable models are available, so screen awareness has no effect.</Note>)}
    </Card>
  );
}

function MeetingPrepCard() {
  const saved = useSaved();
  const [on, setOn] = useState(settings.dossiersEnabled());
  const [hours, setHours] = useState(settings.dossiersLeadHours());
  return (
    <Card icon={<CalendarClock size={18} />} title="Meeting prep"
      description="Before a calendar meeting starts, prepare a private briefing note — who's coming, what you last discussed, open threads, and talking points — drawn from your calendar, past meetings and workspace context. It lands in your meetings list as a “Prep: …” note.">
      <Check label="Prepare a briefing note before each meeting" checked={on}
        onChange={(v) => { settings.setDossiersEnabled(v); setOn(v); saved(); }} />
      {on && (
        <Select label="Prepare dossiers for meetings starting within" value={hours}
          options={([6, 12, 24] as const).map((n) => ({ value: n, label: `the next ${n} hours` }))}
          onChange={(v) => { settings.setDossiersLeadHours(v); setHours(v); saved(); }} />
      )}
      <Note>Runs quietly in the background — one dossier per meeting. It uses your on-device model when one is available (free, private, no quota), otherwise your default AI model. Requires a connected Microsoft calendar (Settings → Connections); nothing happens until then.</Note>
    </Card>
  );
}

interface Speaker { id: string; name: string; has_voiceprint: boolean; meeting_count: number }

function speakersOf(v: unknown): Speaker[] {
  if (!Array.isArray(v)) return [];
  return v.filter((s) => s && typeof s.id === 'string').map((s) => ({
    id: s.id, name: typeof s.name === 'string' ? s.name : '', has_voiceprint: s.has_voiceprint === true, meeting_count: Number(s.meeting_count) || 0,
  }));
}

function PeopleCard() {
  const saved = useSaved();
  const [on, setOn] = useState(settings.voiceprints());
  const [people, setPeople] = useState<Speaker[] | null>(null);
  const [deleting, setDeleting] = useState<Speaker | null>(null);
  const [readError, setReadError] = useState<string | null>(null);
  const read = () => { setReadError(null); listSpeakers<unknown>().then((v) => setPeople(speakersOf(v)), (e) => setReadError(errorText(e))); };
  useEffect(read, []);
  const replace = (p: Promise<unknown>) => p.then((v) => { setPeople(speakersOf(v)); saved(); });
  return (
    <Card icon={<Users size={18} />} title="People & voices"
      description="Name someone once and Sonvel recognises their voice in future meetings. Voiceprints are computed and stored only on this device, and only when this is on.">
      <Check label="Recognise speakers across meetings (voiceprints)" checked={on}
        onChange={(v) => { settings.setVoiceprints(v); setOn(v); saved(); }}
        note="A voiceprint is only saved when you confirm who a speaker is (“This is…” on a transcript). Voiceprints never leave this device and are deleted with the person below. Let your meeting participants know voice recognition is on." />
      <span className="font-medium">Directory</span>
      <ErrorLine text={readError} onRetry={read} />
      {readError === null && people && people.length === 0 && <Note>No one yet — after a multi-person recording, open the meeting and use “This is…” on a speaker to name them.</Note>}
      <ul className="flex flex-col gap-2">
        {(people ?? []).map((p) => (
          <li key={`${p.id}:${p.name}`} className="flex flex-wrap items-center gap-2">
            <input className="field max-w-[14rem]" aria-label={`Name of ${p.name}`} defaultValue={p.name}
              onBlur={(e) => {
                const name = e.target.value.trim();
                if (!name || name === p.name) { e.target.value = p.name; return; }
                replace(renameSpeaker({ id: p.id, name })).catch(() => { e.target.value = p.name; });
              }} />
            {p.has_voiceprint && <span className="rounded bg-muted px-1.5 text-xs">voice</span>}
            <span className="text-xs text-muted-foreground">{plural(p.meeting_count, 'meeting', 'meetings')}</span>
            <select className="field w-auto" title="Merge another entry into this person" value="" aria-label={`Merge into ${p.name}`}
              onChange={(e) => { if (e.target.value) replace(mergeSpeakers({ keepId: p.id, mergedId: e.target.value })).catch(() => {}); }}>
              <option value="">Merge…</option>
              {(people ?? []).filter((o) => o.id !== p.id).map((o) => <option key={o.id} value={o.id}>{o.name}</option>)}
            </select>
            <button type="button" className="btn-ghost" title="Delete this person and their voiceprint" onClick={() => setDeleting(p)}>Delete</button>
          </li>
        ))}
      </ul>
      {deleting && (
        <ConfirmDialog title={`Delete ${deleting.name}?`} body="Removes them from the directory and deletes their voiceprint. Meeting transcripts keep their name."
          confirmLabel="Delete" onClose={() => setDeleting(null)} onConfirm={() => replace(deleteSpeaker({ id: deleting.id }))} />
      )}
    </Card>
  );
}
