// The editor of one tag automation: the tag it sets, when it applies
// (words, people, sources, a weekly window, an AI description) and what
// follows (folder, workflow, summary prompt and models, sends).
import { useState } from 'react';
import { X } from 'lucide-react';
import type { Project, Tag } from '../../bridge/records';
import { CLOUD_MODELS } from '../../services/ai/models';
import { Dialog } from '../../components/Dialog';
import { FolderOptions } from '../../components/FolderOptions';
import type { Automation, AutomationSend } from './match';
import { TagChip } from './TagChip';
import { DESTINATIONS, SOURCES, WEEKDAY_CHIPS } from './tags';
import { NEW_TAG, useAutomationEditor } from './use-automation-editor';

function Chips({ label, values, onChange, placeholder }: { label: string; values: string[]; onChange: (v: string[]) => void; placeholder: string }) {
  const [text, setText] = useState('');
  const add = (raw: string) => {
    const t = raw.replace(/,$/, '').trim();
    if (t && !values.includes(t)) onChange([...values, t]);
    setText('');
  };
  return (
    <div className="mb-2 text-sm">
      <span className="block">{label}</span>
      <div className="flex flex-wrap items-center gap-1 rounded border border-border p-1">
        {values.map((v) => (
          <span key={v} className="inline-flex items-center gap-1 rounded bg-muted px-1.5 text-xs">
            {v}<button type="button" aria-label={`Remove ${v}`} onClick={() => onChange(values.filter((x) => x !== v))}><X size={10} /></button>
          </span>
        ))}
        <input className="min-w-32 flex-1 bg-transparent outline-none" aria-label={label} placeholder={placeholder} value={text}
          onChange={(e) => { if (e.target.value.endsWith(',')) add(e.target.value); else setText(e.target.value); }}
          onKeyDown={(e) => {
            if (e.key === 'Enter') { e.preventDefault(); add(text); }
            else if (e.key === 'Backspace' && text === '' && values.length) onChange(values.slice(0, -1));
          }}
          onBlur={() => { if (text.trim()) add(text); }} />
      </div>
    </div>
  );
}

export function Toggles({ options, values, onChange, label }: { options: readonly [string | number, string][]; values: (string | number)[]; onChange: (v: (string | number)[]) => void; label: string }) {
  return (
    <div role="group" aria-label={label} className="flex flex-wrap gap-1">
      {options.map(([id, text]) => {
        const on = values.includes(id);
        return (
          <button key={String(id)} type="button" aria-pressed={on} className={`rounded-full border px-2 py-0.5 text-xs ${on ? 'border-primary bg-primary/10' : 'border-border'}`}
            onClick={() => onChange(on ? values.filter((v) => v !== id) : [...values, id])}>{text}</button>
        );
      })}
    </div>
  );
}

export function AutomationEditor({ initial, tags, automations: existing, projects, onClose, onSaved }: {
  initial: Automation | null; tags: Tag[]; automations: Automation[]; projects: Project[];
  onClose: () => void; onSaved: (a: Automation, runPast: boolean) => void;
}) {
  const free = tags.filter((t) => !existing.some((a) => a.tag_id === t.id));
  const {
    tagId, setTagId, newName, setNewName, newColor, setNewColor, enabled, setEnabled, titles, setTitles, emails, setEmails,
    names, setNames, sources, setSources, windowOn, setWindowOn, days, setDays, from, setFrom, to, setTo, hint, setHint,
    aiModel, setAiModel, projectId, setProjectId, workflowId, setWorkflowId, promptId, setPromptId, summaryModel, setSummaryModel,
    actionsModel, setActionsModel, sends, setSends, workflows, library, error, saving, save,
  } = useAutomationEditor({ initial, tags, onSaved });

  const cloudModels = CLOUD_MODELS.map((c) => <option key={c.id} value={c.id}>{c.label}</option>);
  const title = initial ? 'Edit automation' : 'New automation';
  return (
    <Dialog title={title} onClose={onClose} width={640} align="top">
      <div className="max-h-[75vh] overflow-auto pr-1">
        <h2 className="mb-3 text-lg font-semibold">{title}</h2>
        <div className="mb-3 flex items-center gap-3 text-sm">
          <span>Tag</span>
          {initial ? <TagChip tag={tags.find((t) => t.id === initial.tag_id)} id={initial.tag_id} /> : (
            <select className="field w-auto" aria-label="Tag" value={tagId} onChange={(e) => setTagId(e.target.value)}>
              <option value="">Pick a tag…</option>
              {free.map((t) => <option key={t.id} value={t.id}>{t.name}</option>)}
              <option value={NEW_TAG}>+ Create a new tag…</option>
            </select>
          )}
          {!initial && tagId === NEW_TAG && (
            <>
              <input className="field w-40" aria-label="Tag name" placeholder="Tag name" value={newName} onChange={(e) => setNewName(e.target.value)} />
              <input type="color" aria-label="Tag colour" value={newColor} onChange={(e) => setNewColor(e.target.value)} />
            </>
          )}
          <label className="ml-auto flex items-center gap-1"><input type="checkbox" checked={enabled} onChange={(e) => setEnabled(e.target.checked)} /> Enabled</label>
        </div>
        <h3 className="mb-1 text-sm font-semibold">When a meeting matches any of…</h3>
        <Chips label="Title contains" values={titles} onChange={setTitles} placeholder="e.g. standup, discovery — Enter to add" />
        <Chips label="Attendee emails" values={emails} onChange={setEmails} placeholder="e.g. ana@yourcompany.com" />
        <Chips label="Attendee names" values={names} onChange={setNames} placeholder="e.g. Ana" />
        <div className="mb-2 text-sm"><span className="block">Source</span>
          <Toggles label="Source" options={SOURCES} values={sources} onChange={(v) => setSources(v as string[])} />
        </div>
        <label className="mb-1 flex items-center gap-1 text-sm"><input type="checkbox" checked={windowOn} onChange={(e) => setWindowOn(e.target.checked)} /> Only within a schedule window</label>
        {windowOn && (
          <div className="mb-2 flex flex-wrap items-center gap-2 text-sm">
            <Toggles label="Days" options={WEEKDAY_CHIPS.map((d, i) => [i, d] as [number, string])} values={days} onChange={(v) => setDays(v as number[])} />
            <label>From <input type="time" className="field w-auto" value={from} onChange={(e) => setFrom(e.target.value)} /></label>
            <label>to <input type="time" className="field w-auto" value={to} onChange={(e) => setTo(e.target.value)} /></label>
          </div>
        )}
        <h3 className="mb-1 mt-3 text-sm font-semibold">…or let AI decide</h3>
        <textarea className="field mb-1" rows={2} aria-label="Category description" value={hint} onChange={(e) => setHint(e.target.value)}
          placeholder="Describe the meetings this should match, e.g. “sales calls with a prospective customer where pricing is discussed”." />
        <label className="mb-1 block text-sm">Model
          <select className="field" value={aiModel} onChange={(e) => setAiModel(e.target.value)}><option value="">Default model</option>{cloudModels}</select>
        </label>
        <p className="mb-3 text-xs text-muted-foreground">AI classification runs only when the conditions above don't already match.</p>
        <h3 className="mb-1 text-sm font-semibold">Then…</h3>
        <div className="grid grid-cols-2 gap-2 text-sm">
          <label>File into folder
            <select className="field" value={projectId} onChange={(e) => setProjectId(e.target.value)}>
              <option value="">— none —</option>
              <FolderOptions projects={projects} />
            </select>
          </label>
          <label>Run workflow
            <select className="field" value={workflowId} onChange={(e) => setWorkflowId(e.target.value)}>
              <option value="">— none —</option>{workflows.map((w) => <option key={w.id} value={w.id}>{w.name}</option>)}
            </select>
          </label>
          <label>Summary prompt
            <select className="field" value={promptId} onChange={(e) => setPromptId(e.target.value)}>
              <option value="">— none —</option>{library.map((p) => <option key={p.id} value={p.id}>{p.name}</option>)}
            </select>
          </label>
          <label>Summary model
            <select className="field" value={summaryModel} onChange={(e) => setSummaryModel(e.target.value)}><option value="">Default model</option>{cloudModels}</select>
          </label>
          <label>Actions model
            <select className="field" value={actionsModel} onChange={(e) => setActionsModel(e.target.value)}><option value="">Default model</option>{cloudModels}</select>
          </label>
        </div>
        {promptId && <p className="mt-1 text-xs text-muted-foreground">The summary is generated only when the meeting doesn't already have one.</p>}
        <h3 className="mb-1 mt-3 text-sm font-semibold">Send to</h3>
        {sends.map((s, i) => {
          const dest = DESTINATIONS.find((d) => d.id === s.destination);
          const set = (p: Partial<AutomationSend>) => setSends((l) => l.map((x, j) => (j === i ? { ...x, ...p } : x)));
          return (
            <div key={i} className="mb-2 flex flex-wrap items-center gap-2 text-sm">
              <select className="field w-auto" aria-label="Destination" value={s.destination}
                onChange={(e) => setSends((l) => l.map((x, j) => (j === i ? { destination: e.target.value, mode: x.mode } : x)))}>
                {DESTINATIONS.map((d) => <option key={d.id} value={d.id}>{d.label}</option>)}
              </select>
              <select className="field w-auto" aria-label="Mode" value={s.mode} onChange={(e) => set({ mode: e.target.value as 'ask' | 'auto' })}>
                <option value="ask" title="Queue for approval before sending">Ask first</option>
                <option value="auto" title="Send automatically">Auto</option>
              </select>
              {dest?.target && (
                <>
                  <input className="field w-32" placeholder={`${dest.target} name`} value={s.target?.name ?? ''} onChange={(e) => set({ target: { ...s.target, type: dest.target, name: e.target.value } })} />
                  <input className="field w-24" placeholder={`${dest.target} id`} value={s.target?.id ?? ''} onChange={(e) => set({ target: { ...s.target, type: dest.target, id: e.target.value } })} />
                </>
              )}
              <button type="button" className="btn-icon" aria-label="Remove send" onClick={() => setSends((l) => l.filter((_x, j) => j !== i))}><X size={14} /></button>
              {s.destination === 'dovmer_pack' && (
                <div className="w-full text-xs text-muted-foreground">
                  <p>When the meeting is ready (transcript + summary — the summary is generated if missing), sends the title, date, attendees, summary, notes and approved action items to your Dovmer account, which proposes drafts, tasks and holds for you to approve there.</p>
                  <label className="flex items-center gap-1"><input type="checkbox" checked={s.includeTranscript === true} onChange={(e) => set({ includeTranscript: e.target.checked })} />
                    Include the full transcript <span>(off by default; very long transcripts are trimmed to the most recent part)</span></label>
                </div>
              )}
            </div>
          );
        })}
        <button type="button" className="btn mb-3" onClick={() => setSends((l) => [...l, { destination: 'dovmer', mode: 'ask' }])}>Add a send</button>
        {error && <p role="alert" className="mb-2 text-sm text-destructive">{error}</p>}
        <div className="flex justify-end gap-2">
          {initial && (
            <button type="button" className="btn mr-auto" title="Save, then run this automation on your past meetings" disabled={saving} onClick={() => void save(true)}>Run on past meetings…</button>
          )}
          <button type="button" className="btn" onClick={onClose}>Cancel</button>
          <button type="button" className="btn btn-primary" disabled={saving} onClick={() => void save(false)}>
            {saving ? 'Saving…' : initial ? 'Save changes' : 'Create automation'}
          </button>
        </div>
      </div>
    </Dialog>
  );
}

// --- run on past meetings ------------------------------------------------------------------
