// What may leave this computer as usage data or an error report: the event
// allow-list with the schema of every property, the buckets views fill in,
// and the scrubber that strips paths, addresses and secrets from texts.

export type Schema = readonly string[] | 'boolean' | 'count' | 'version';

const ROUTES = ['local', 'apple', 'byok', 'free', 'none'] as const;
const FAMILIES = ['claude', 'openai', 'gemini', 'llama', 'qwen', 'mistral', 'granite', 'phi', 'gemma', 'deepseek', 'apple', 'other'] as const;
const DURATIONS = ['<1m', '1-5m', '5-15m', '15-30m', '30-60m', '60m+'] as const;
const FORMATS = ['vtt', 'srt', 'txt', 'md', 'docx', 'pdf', 'json', 'html', 'csv', 'audio', 'other'] as const;

export const ALLOW_LIST: Record<string, Record<string, Schema>> = {
  app_opened: { first_run: 'boolean', signed_in: 'boolean', updated: 'boolean', previous_version: 'version' },
  first_launch: {},
  signup_prompt_shown: { surface: ['settings_account', 'sidebar', 'onboarding', 'cloud_feature'] },
  account_created: {},
  signed_in: { method: ['password', 'signup', 'zelk_id'] },
  signed_out: {},
  onboarding_started: {},
  onboarding_step: { step: ['mic_settings', 'screen_settings'] },
  onboarding_completed: {},
  recording_started: {
    mode: ['meeting', 'memo'], system_audio: 'boolean', transcription: ['local', 'cloud'],
    engine: ['whisper', 'apple', 'parakeet', 'cloud', 'other'],
  },
  recording_stopped: { mode: ['meeting', 'memo'], duration: DURATIONS },
  transcription_completed: { engine: ['local', 'apple', 'cloud'], source: ['recording', 'import'], duration: DURATIONS, success: 'boolean' },
  first_meeting_captured: { source: ['recording', 'import'] },
  meeting_imported: {
    connector: ['audio_file', 'transcript_file', 'bulk_folder', 'teams', 'otter', 'fireflies', 'zoom', 'google_meet', 'grain', 'yurtle', 'other'],
    format: FORMATS, count: 'count',
  },
  summary_generated: { ai_route: ROUTES, model_family: FAMILIES, success: 'boolean', error_kind: ['no_ai', 'quota', 'abort', 'other'] },
  tasks_extracted: { ai_route: ROUTES, count: 'count' },
  chat_message_sent: { with_connections: 'boolean', scope: ['meeting', 'library'] },
  ai_content_reported: {
    category: ['harmful', 'inaccurate', 'sexual', 'hate', 'privacy', 'other'],
    surface: ['summary', 'enhanced_notes', 'chat', 'copilot', 'workflow', 'automation', 'auto_sort', 'report', 'knowledge', 'dossier', 'tasks', 'import', 'general'],
  },
  nav_view: { view: ['meetings', 'search', 'chat', 'tasks', 'knowledge', 'automations', 'settings'] },
  search_used: { surface: ['search_view', 'command_palette'], results: 'count' },
  task_created: { source: ['meeting', 'tasks_view'] },
  automation_run: {
    kind: ['tag_rule', 'folder_rule'], trigger: ['live', 'retro', 'schedule', 'manual'],
    status: ['ok', 'done', 'empty', 'failed', 'busy', 'skipped'], meetings: 'count', executed: 'count', failed: 'count',
  },
  meeting_exported: { format: ['docx', 'pdf', 'md', 'other'] },
  meeting_sent: {
    destination: ['dovmer', 'dovmer_pack', 'kestrin', 'kestrin_lead_flow', 'tarvish', 'other'],
    trigger: ['manual', 'automation'], success: 'boolean',
  },
  share_link_created: { password: 'boolean', expires: 'boolean' },
  sync_outcome: { outcome: ['ok', 'denied', 'offline', 'server'] },
  update_check: { outcome: ['current', 'available', 'error'] },
  update_installed: {},
  feature_used: {
    feature: ['auto_sort', 'folder_automations', 'dictation', 'dovmer_send', 'copilot', 'watch', 'reports', 'knowledge',
      'people_companies', 'workflows', 'voice_memo', 'command_palette', 'guide_tour'],
    action: ['opened', 'used', 'enabled', 'disabled', 'run_started', 'folders_approved', 'undone', 'rule_saved', 'inserted', 'cancelled'],
  },
};

export const REGISTERED_SCHEMAS: Record<string, Schema> = {
  app: ['sonvel-desktop'],
  app_version: 'version',
  platform: ['macos', 'windows', 'ios', 'android', 'linux', 'unknown'],
  arch: ['aarch64', 'x86_64', 'arm', 'x86', 'unknown'],
  distribution: ['direct', 'store'],
  signed_in: 'boolean',
};

const VERSION = /^\d{1,4}\.\d{1,4}\.\d{1,4}(?:[-+][\w.]{1,20})?$/;

/** The value as it may be sent, or undefined when it does not pass its schema. */
export function passSchema(schema: Schema, v: unknown): unknown {
  if (schema === 'boolean') return typeof v === 'boolean' ? v : undefined;
  if (schema === 'count') return typeof v === 'number' && Number.isFinite(v) && v >= 0 ? Math.round(v) : undefined;
  if (schema === 'version') return typeof v === 'string' && VERSION.test(v) ? v : undefined;
  return typeof v === 'string' && schema.includes(v) ? v : undefined;
}

function passing(schemas: Record<string, Schema>, props: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [k, schema] of Object.entries(schemas)) {
    if (!Object.hasOwn(props, k)) continue;
    const v = passSchema(schema, props[k]);
    if (v !== undefined) out[k] = v;
  }
  return out;
}

/** Null for an event off the allow-list, else its properties that pass their schemas. */
export function allowedProperties(event: string, props: Record<string, unknown> = {}): Record<string, unknown> | null {
  if (!Object.hasOwn(ALLOW_LIST, event)) return null;
  return passing(ALLOW_LIST[event], props);
}

export function registeredProperties(props: Record<string, unknown>): Record<string, unknown> {
  return passing(REGISTERED_SCHEMAS, props);
}

// --- buckets ---------------------------------------------------------------------------

// The buckets generation engines fill in live with the AI layer's hand-over types.
export { countBucket, durationBucket, modelFamily, errorNameKind as errorKind } from '../../services/ai/generate';

export function fileFormat(nameOrExt: string): string {
  const ext = nameOrExt.toLowerCase().replace(/^.*\./, '');
  return (FORMATS as readonly string[]).includes(ext) ? ext : 'other';
}

export function aiRoute(route: string | undefined): string {
  return route && (ROUTES as readonly string[]).includes(route) ? route : 'none';
}

// --- scrubbing ---------------------------------------------------------------------------

const SOURCE_EXTENSIONS = [
  'ts', 'tsx', 'js', 'jsx', 'mjs', 'cjs', 'rs', 'c', 'cc', 'cpp', 'cxx', 'h', 'hpp', 'm', 'mm', 'swift', 'py', 'go', 'java',
  'kt', 'css', 'html', 'json', 'wasm',
];
const MODEL_EXTENSIONS = ['gguf', 'ggml', 'bin', 'onnx', 'mlmodelc'];
const KEPT_FILES = ['summary.md', 'transcript.md', 'notes.md', 'sonvel.db', 'crash.log', 'crash.log.1', 'sonvel-llm.log', 'sysaudio.log'];

function keptFileName(name: string): boolean {
  const lower = name.toLowerCase();
  if (KEPT_FILES.includes(lower)) return true;
  const dot = lower.lastIndexOf('.');
  if (dot <= 0) return false;
  const ext = lower.slice(dot + 1);
  return SOURCE_EXTENSIONS.includes(ext) || MODEL_EXTENSIONS.includes(ext);
}

const URL_RE = /\b(?:https?|file|tauri|asset|ipc|sonvel):\/\/[^\s"'`<>()[\]]*/gi;
const PATH_RE = /(^|[\s"'(\[=])((?:~|\/|[A-Za-z]:[\\/]|\\\\)[^\s"'`<>()[\]]*)/g;

function scrubPath(path: string): string {
  const m = /^(.*?)(?::(\d+)(?::(\d+))?)?$/.exec(path)!;
  const body = m[1];
  const name = body.split(/[\\/]/).filter(Boolean).pop() ?? '';
  if (!keptFileName(name)) return '<path>';
  return `<path>/${name}${m[2] ? `:${m[2]}` : ''}${m[3] ? `:${m[3]}` : ''}`;
}

/** The text with paths, addresses, e-mails and secrets replaced, cut to `limit` characters. */
export function scrubText(text: string, limit = 500): string {
  let t = String(text);
  t = t.replace(/`[^`]*`/g, '`<redacted>`');
  t = t.replace(/"[^"\n]{24,}"/g, '"<redacted>"').replace(/'[^'\n]{24,}'/g, "'<redacted>'");
  const urls: string[] = [];
  t = t.replace(URL_RE, (u) => {
    const kept = /^file:/i.test(u) ? '<path>' : u.replace(/[?#].*$/, '');
    urls.push(kept);
    return `\u0000${urls.length - 1}\u0000`;
  });
  t = t.replace(PATH_RE, (_all, lead: string, path: string) => {
    if (path === '/' || path === '~') return lead + path;
    return lead + scrubPath(path);
  });
  t = t.replace(/(\/Users\/|\/home\/|[A-Za-z]:[\\/]Users[\\/])[^\\/\s"'`]+/g, '$1<user>');
  t = t.replace(/[\w.+-]+@[\w-]+(?:\.[\w-]+)+/g, '<email>');
  t = t.replace(/\bsk-[\w-]{8,}/g, '<redacted>');
  t = t.replace(/\beyJ[\w-]*\.[\w-]+\.[\w-]+/g, '<redacted>');
  t = t.replace(/[A-Za-z0-9_-]{40,}/g, '<redacted>');
  t = t.replace(/\u0000(\d+)\u0000/g, (_a, i: string) => urls[Number(i)] ?? '');
  const chars = [...t];
  return chars.length > limit ? `${chars.slice(0, Math.max(0, limit - 1)).join('')}…` : t;
}

// --- outgoing events ------------------------------------------------------------------------

export interface Outgoing { event: string; properties: Record<string, unknown> }

export interface FilterContext {
  usage: boolean;
  reports: boolean;
  launchId: string;
  installId: string;
  userId: string | null;
}

const BASE_KEYS = ['token', 'distinct_id', '$lib', '$lib_version', '$insert_id', '$session_id', '$os', '$browser', '$device_type'];
const EXCEPTION_KEYS = [
  'token', 'distinct_id', '$lib', '$lib_version', '$insert_id', '$exception_list', '$exception_level', '$os', '$browser',
  '$device_type', 'app', 'app_version', 'platform', 'arch', 'source', 'ai_route',
];

const cut = (v: unknown, n: number) => (typeof v === 'string' ? scrubText(v, n) : v);

function pick(props: Record<string, unknown>, keys: string[]): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const k of keys) if (Object.hasOwn(props, k)) out[k] = props[k];
  return out;
}

function exceptionEntry(raw: unknown): Record<string, unknown> {
  const e = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  const trace = (e.stacktrace && typeof e.stacktrace === 'object' ? e.stacktrace : {}) as Record<string, unknown>;
  const frames = Array.isArray(trace.frames) ? trace.frames.slice(-50) : [];
  return {
    type: scrubText(String(e.type ?? 'Error'), 100),
    value: scrubText(String(e.value ?? ''), 500),
    mechanism: e.mechanism ?? { handled: true, type: 'generic' },
    stacktrace: {
      type: typeof trace.type === 'string' ? trace.type : 'raw',
      frames: frames.map((f: unknown) => {
        const x = (f && typeof f === 'object' ? f : {}) as Record<string, unknown>;
        return {
          platform: x.platform, lineno: x.lineno, colno: x.colno, in_app: x.in_app, chunk_id: x.chunk_id,
          filename: cut(x.filename, 300), abs_path: cut(x.abs_path, 300), function: cut(x.function, 200), module: cut(x.module, 200),
        };
      }),
    },
  };
}

/** The event as it may leave, or null when nothing may. */
export function filterOutgoing(e: Outgoing, ctx: FilterContext): Outgoing | null {
  const p = e.properties ?? {};
  let properties: Record<string, unknown>;
  if (e.event === '$exception') {
    if (!ctx.reports) return null;
    properties = pick(p, EXCEPTION_KEYS);
    for (const [k, v] of Object.entries(properties)) {
      if (k !== '$exception_list' && typeof v === 'string') properties[k] = scrubText(v, 200);
    }
    const list = Array.isArray(p.$exception_list) ? p.$exception_list.slice(0, 5) : [];
    properties.$exception_list = list.map(exceptionEntry);
    properties.distinct_id = ctx.launchId;
    properties.$process_person_profile = false;
  } else if (e.event === '$identify') {
    if (!ctx.usage || !ctx.userId) return null;
    properties = pick(p, BASE_KEYS);
    properties.distinct_id = ctx.userId;
    properties.$anon_distinct_id = ctx.installId;
    const set = (p.$set && typeof p.$set === 'object' ? p.$set : {}) as Record<string, unknown>;
    properties.$set = typeof set.is_internal === 'boolean' ? { is_internal: set.is_internal } : {};
  } else {
    if (!ctx.usage) return null;
    const own = allowedProperties(e.event, p);
    if (own === null) return null;
    properties = {};
    for (const [k, v] of Object.entries(pick(p, BASE_KEYS))) properties[k] = typeof v === 'string' ? [...v].slice(0, 100).join('') : v;
    Object.assign(properties, registeredProperties(p), own);
    properties.distinct_id = ctx.userId ?? ctx.installId;
    properties.$process_person_profile = ctx.userId !== null;
  }
  properties.$geoip_disable = true;
  return { event: e.event, properties };
}
