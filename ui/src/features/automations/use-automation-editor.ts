// The automation editor's form: one field per part of the rule, and the save
// that checks it, creates a new tag first when asked, and stores the rule.
import { useEffect, useState } from 'react';
import { listWorkflows, saveTag, upsertAutomation } from '../../bridge/commands.gen';
import { errorText } from '../../bridge/invoke';
import { useFields } from '../../components/use-fields';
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
  const [tag, setTag] = useFields(() => ({
    tagId: initial?.tag_id ?? '', newName: '', newColor: nextTagColor(tags.length) as string, enabled: initial?.enabled ?? true,
  }));
  const [when, setWhen] = useFields(() => {
    const m = initial?.match ?? {};
    return {
      titles: m.title_keywords ?? [], emails: m.attendee_emails ?? [], names: m.attendee_names ?? [], sources: (m.sources ?? []) as string[],
      windowOn: !!m.schedule_window, days: (m.schedule_window?.days ?? []) as number[],
      from: m.schedule_window?.start_hhmm ?? '09:00', to: m.schedule_window?.end_hhmm ?? '17:00',
      hint: initial?.ai_classify.hint ?? '', aiModel: initial?.ai_classify.model ?? '',
    };
  });
  const [then, setThen] = useFields(() => {
    const a = initial?.actions ?? {};
    return {
      projectId: a.project_id ?? '', workflowId: a.workflow_id ?? '', promptId: a.prompt_id ?? '',
      summaryModel: a.summary_model ?? '', actionsModel: a.actions_model ?? '', sends: (a.sends ?? []) as AutomationSend[],
    };
  });
  const { tagId, newName, newColor, enabled } = tag;
  const { titles, emails, names, sources, windowOn, days, from, to, hint, aiModel } = when;
  const { projectId, workflowId, promptId, summaryModel, actionsModel, sends } = then;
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
          setTag.tagId(t.id);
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
    ...tag, setTagId: setTag.tagId, setNewName: setTag.newName, setNewColor: setTag.newColor, setEnabled: setTag.enabled,
    ...when, setTitles: setWhen.titles, setEmails: setWhen.emails, setNames: setWhen.names, setSources: setWhen.sources,
    setWindowOn: setWhen.windowOn, setDays: setWhen.days, setFrom: setWhen.from, setTo: setWhen.to, setHint: setWhen.hint, setAiModel: setWhen.aiModel,
    ...then, setProjectId: setThen.projectId, setWorkflowId: setThen.workflowId, setPromptId: setThen.promptId,
    setSummaryModel: setThen.summaryModel, setActionsModel: setThen.actionsModel, setSends: setThen.sends,
    workflows, library, error, saving, save,
  };
}
