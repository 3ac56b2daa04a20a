// Builds a command's argument object in catalogue order: the caller's values,
// else the listed default, else null for optional arguments, sent explicitly.
import { call } from './invoke';
import { services } from './config';

export interface ArgSpec {
  key: string;
  kind: string;
  optional: boolean;
  default?: unknown;
  fieldDefaults?: Record<string, unknown>;
}
export interface CommandSpec { group: string; args: ArgSpec[] }

function defaultValue(def: unknown): unknown {
  if (def && typeof def === 'object' && '$config' in def) {
    return (services() as unknown as Record<string, unknown>)[(def as { $config: string }).$config] ?? '';
  }
  return structuredClone(def);
}

export function buildArgs(spec: CommandSpec, given: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const a of spec.args) {
    const v = given[a.key];
    if (v !== undefined) {
      out[a.key] = a.fieldDefaults && v && typeof v === 'object' && !Array.isArray(v)
        ? { ...structuredClone(a.fieldDefaults), ...Object.fromEntries(Object.entries(v).filter(([, x]) => x !== undefined)) }
        : v;
    } else if ('default' in a) {
      out[a.key] = defaultValue(a.default);
    } else if (a.optional) {
      out[a.key] = null;
    }
  }
  return out;
}

export function callCommand<T>(name: string, spec: CommandSpec, given: Record<string, unknown>): Promise<T> {
  return call<T>(name, buildArgs(spec, given));
}
