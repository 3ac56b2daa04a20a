// The automations hub's list: the tags and the tag automations, read again
// after each change, with switching one on or off and deleting one.
import { useCallback, useEffect, useState } from 'react';
import { deleteAutomation, listAutomations, listTags, upsertAutomation } from '../../bridge/commands.gen';
import { errorText } from '../../bridge/invoke';
import type { Tag } from '../../bridge/records';
import { mirror } from '../../services/mirror';
import { type Automation, type StoredAutomation, readAutomation, storeAutomation } from './match';

export function useAutomations() {
  const [tags, setTags] = useState<Tag[]>([]);
  const [list, setList] = useState<Automation[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  // Bumped after each change so the list, pending sends and history read again.
  const [version, setVersion] = useState(0);
  const [loadError, setLoadError] = useState<string | null>(null);

  const reload = useCallback(() => {
    setLoadError(null);
    Promise.all([listTags<Tag[]>(), listAutomations<StoredAutomation[]>()]).then(([t, a]) => {
      setTags(t ?? []);
      setList((a ?? []).map(readAutomation));
    }, (e) => setLoadError(errorText(e)));
  }, []);
  useEffect(reload, [reload, version]);

  const changed = useCallback(() => setVersion((v) => v + 1), []);

  const toggle = async (a: Automation) => {
    const next = { ...a, enabled: !a.enabled };
    setList((l) => (l ?? []).map((x) => (x.tag_id === a.tag_id ? next : x)));
    try { await upsertAutomation({ automation: { ...storeAutomation(next) } }); mirror().automationSaved(storeAutomation(next)); } catch { reload(); }
  };

  const remove = async (a: Automation) => {
    try { await deleteAutomation({ tagId: a.tag_id }); mirror().automationDeleted(a.tag_id); } catch (e) { setError(errorText(e)); }
  };

  const tagOf = (id: string) => tags.find((t) => t.id === id);

  return { tags, list, error, loadError, version, reload, changed, toggle, remove, tagOf };
}
