// A form's fields that belong together, held as one value: each field gets
// its own setter (taking a value or an update, as useState's does), and the
// setters stay the same from render to render.
import { type Dispatch, type SetStateAction, useMemo, useState } from 'react';

export type FieldSetters<T> = { [K in keyof T]-?: Dispatch<SetStateAction<T[K]>> };

/** The fields are those `initial` returns on the first render. */
export function useFields<T extends Record<string, unknown>>(initial: () => T): [T, FieldSetters<T>] {
  const [values, setValues] = useState(initial);
  const setters = useMemo(() => {
    const out: Partial<Record<keyof T, unknown>> = {};
    for (const key of Object.keys(values) as (keyof T)[]) {
      out[key] = (next: SetStateAction<T[typeof key]>) => setValues((s) => ({
        ...s, [key]: typeof next === 'function' ? (next as (v: T[typeof key]) => T[typeof key])(s[key]) : next,
      }));
    }
    return out as FieldSetters<T>;
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the fields are fixed on the first render
  }, []);
  return [values, setters];
}
