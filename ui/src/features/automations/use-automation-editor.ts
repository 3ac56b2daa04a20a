// The automation editor's form: one field per part of the rule, and the save
// that checks it, creates a new tag first when asked, and stores the rule.
import { useEffect, useState } from 'react';
import { listWorkflows, saveTag, upsertAutomation } from '../../bridge/commands.gen';
import { errorText } from '../../bridge/invoke';
import type { Tag, Workflow } from '../../bridge/records';
import { mirror } from '../../services/mirror';
import { prompts } from '../../services/ai/prompts';
import { type Automation, type AutomationSend, storeAutomation } from './match';
import { nextTagColor, safeTagColor } from './tags';

export const EDITOR_ERRORS = {
  tagName: 'Name the tag this automation creates.',
  tagCreate: 'Could not create the tag.',
  tag: 'Pick a tag for this automation.',
  condition: 'Add at least one condition under “When” (or an AI description).',
  save: 'Could not save the automation.',
} as const;

/** The tag choice that creates a new tag on save. */
export const NEW_TAG = '\u0000new';

const machineOffset = () => -new Date().getTimezoneOffset();
const machineZone = () => { try { return Intl.DateTimeFormat().resolvedOptions().timeZone; } catch { return undefined; } };

export function useAutomationEditor({ initial, tags, onSaved }: {
  initial: Automation | null; tags: Tag[]; onSaved: (a: Automation, runPast: boolean) => void;
}) {
  const [tagId, setTagId] = useState(initial?.tag_id ?? '');
  const [newName, setNewName] = useState('');
  const [newColor, setNewColor] = useState<string>(nextTagColor(tags.length));
  const [enabled, setEnabled] = useState(initial?.enabled ?? true);
  const m = initial?.match ?? {};
  const [titles, setTitles] = useState(m.title_keywords ?? []);
  const [emails, setEmails] = useState(m.attendee_emails ?? []);
  const [names, setNames] = useState(m.attendee_names ?? []);
  const [sources, setSources] = useState<string[]>(m.sources ?? []);
  const [windowOn, setWindowOn] = useState(!!m.schedule_window);
  const [days, setDays] = useState<number[]>(m.schedule_window?.days ?? []);
  const [from, setFrom] = useState(m.schedule_window?.start_hhmm ?? '09:00');
  const [to, setTo] = useState(m.schedule_window?.end_hhmm ?? '17:00');
  const [hint, setHint] = useState(initial?.ai_classify.hint ?? '');
  const [aiModel, setAiModel] = useState(initial?.ai_classify.model ?? '');
  const a = initial?.actions ?? {};
  const [projectId, setProjectId] = useState(a.project_id ?? '');
  const [workflowId, setWorkflowId] = useState(a.workflow_id ?? '');
  const [promptId, setPromptId] = useState(a.prompt_id ?? '');
  const [summaryModel, setSummaryModel] = useState(a.summary_model ?? '');
  const [actionsModel, setActionsModel] = useState(a.actions_model ?? '');
  const [sends, setSends] = useState<AutomationSend[]>(a.sends ?? []);
  const [workflows, setWorkflows] = useState<Workflow[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const library = prompts();
  useEffect(() => { listWorkflows<Workflow[]>().then((w) => setWorkflows(w ?? []), () => {}); }, []);

  const save = async (runPast: boolean) => {
    setError(null);
    let id = tagId;
    if (!initial && tagId === NEW_TAG && !newName.trim()) { setError(EDITOR_ERRORS.tagName); return; }
    if (!initial && tagId !== NEW_TAG && !tagId) { setError(EDITOR_ERRORS.tag); return; }
    const hasCondition = titles.length + emails.length + names.length + sources.length > 0 || hint.trim() !== '';
    if (!hasCondition) { setError(EDITOR_ERRORS.condition); return; }
    setSaving(true);
    try {
      if (!initial && tagId === NEW_TAG) {
        try {
          const t = await saveTag<Tag>({ tag: { id: '', name: newName.trim(), color: safeTagColor(newColor), created_at: 0 } });
          if (t) mirror().tagSaved(t);
          if (!t?.id) throw new Error(EDITOR_ERRORS.tagCreate);
          id = t.id;
          setTagId(t.id);
        } catch (e) {
          setError(errorText(e) || EDITOR_ERRORS.tagCreate);
          return;
        }
      }
      const match: Automation['match'] = {};
      if (titles.length) match.title_keywords = titles;
      if (emails.length) match.attendee_emails = emails;
      if (names.length) match.attendee_names = names;
      if (sources.length) match.sources = sources;
      if (windowOn) match.schedule_window = { days, start_hhmm: from, end_hhmm: to, utc_offset_minutes: machineOffset(), tz: machineZone() };
      const actions: Automation['actions'] = {};
      if (projectId) actions.project_id = projectId;
      if (workflowId) actions.workflow_id = workflowId;
      if (promptId) { actions.prompt_id = promptId; actions.summary_prompt_text = library.find((p) => p.id === promptId)?.text ?? ''; }
      if (summaryModel) actions.summary_model = summaryModel;
      if (actionsModel) actions.actions_model = actionsModel;
      if (sends.length) actions.sends = sends;
      const ai: Automation['ai_classify'] = { enabled: hint.trim() !== '' };
      if (hint.trim()) ai.hint = hint.trim();
      if (aiModel) ai.model = aiModel;
      const auto: Automation = { tag_id: id, enabled, match, ai_classify: ai, actions };
      try {
        await upsertAutomation({ automation: { ...storeAutomation(auto) } });
        mirror().automationSaved(storeAutomation(auto));
      } catch (e) {
        setError(errorText(e) || EDITOR_ERRORS.save);
        return;
      }
      onSaved(auto, runPast);
    } finally {
      setSaving(false);
    }
  };

  return {
    tagId, setTagId, newName, setNewName, newColor, setNewColor, enabled, setEnabled, titles, setTitles, emails, setEmails,
    names, setNames, sources, setSources, windowOn, setWindowOn, days, setDays, from, setFrom, to, setTo, hint, setHint,
    aiModel, setAiModel, projectId, setProjectId, workflowId, setWorkflowId, promptId, setPromptId, summaryModel, setSummaryModel,
    actionsModel, setActionsModel, sends, setSends, workflows, library, error, saving, save,
  };
}
