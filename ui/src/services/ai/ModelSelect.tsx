// Model and response-length lists of the generating views.
import { useEffect, useState } from 'react';
import { RESPONSE_LENGTHS, RESPONSE_LENGTH_HINT, effectiveModel, type ModelChoicesState } from './model-choices';
import { modelChoices } from './page-jobs';

export function useModelChoices(): ModelChoicesState {
  const [state, setState] = useState(() => modelChoices.state());
  useEffect(() => {
    const off = modelChoices.subscribe(setState);
    void modelChoices.use();
    return off;
  }, []);
  return state;
}

/** The chosen model, switched to the fallback once a remembered local pick turns out to be gone. */
export function useChosenModel(initial: string, fallback: string): [string, (id: string) => void, ModelChoicesState] {
  const state = useModelChoices();
  const [chosen, setChosen] = useState(initial || fallback);
  return [effectiveModel(chosen, state, fallback), setChosen, state];
}

export function ModelSelect({ value, onChange, state, title, disabled }: {
  value: string; onChange: (id: string) => void; state: ModelChoicesState; title: string; disabled?: boolean;
}) {
  const known = state.list.some((m) => m.id === value);
  return (
    <select className="field w-auto max-w-56" aria-label={title} title={title} value={value} disabled={disabled} onChange={(e) => onChange(e.target.value)}>
      {!known && <option value={value}>{value}</option>}
      {state.list.map((m) => <option key={m.id} value={m.id} title={m.note}>{m.label}</option>)}
    </select>
  );
}

export function LengthSelect({ value, onChange, disabled }: { value: 'standard' | 'detailed'; onChange: (v: 'standard' | 'detailed') => void; disabled?: boolean }) {
  return (
    <select className="field w-auto" aria-label="Response length" title={RESPONSE_LENGTH_HINT} value={value} disabled={disabled}
      onChange={(e) => onChange(e.target.value as 'standard' | 'detailed')}>
      {RESPONSE_LENGTHS.map((l) => <option key={l.id} value={l.id}>{l.label}</option>)}
    </select>
  );
}
