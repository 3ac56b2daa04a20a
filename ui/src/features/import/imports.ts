// What the import dialogs decide without a page: which files are recordings,
// the texts of sizes, speakers and progress, the speaker reconstruction of a
// plain document, and the one-after-the-other run of a folder import.
import { errorText } from '../../bridge/invoke';
import { offeredText } from '../../bridge/build-words';
import type { FolderImportFile, ImportPreview, Segment } from '../../bridge/records';
import { ALLOW_LIST } from '../analytics';

const RECORDING_EXTENSIONS = new Set(['mp3', 'm4a', 'mp4', 'wav', 'flac', 'ogg', 'aac', 'mkv', 'webm']);

const DOCUMENT_EXTENSIONS = ['docx', 'pdf', 'txt', 'md', 'vtt'];
/** What the import chooser offers: documents, then recordings. */
export const IMPORT_EXTENSIONS: readonly string[] = [...DOCUMENT_EXTENSIONS, ...RECORDING_EXTENSIONS];
const IMPORTABLE = new Set(IMPORT_EXTENSIONS);
/** The files of the app's own meeting folders, never imported again. */
const OWN_FILES = new Set(['notes.md', 'summary.md', 'transcript.md']);
/** A folder import takes at most this many files, from at most four levels below the folder. */
export const FOLDER_FILE_LIMIT = 500;
const FOLDER_DEPTH = 4;

/**
 * Of the files of a folder the browser's chooser gave (each path starts with
 * the folder's own name), those a folder import would take, with the same
 * bounds as the backend's scan of a folder: no hidden names, no files of the
 * app's own meeting folders, importable extensions only, at most four levels
 * below the folder, at most 500, in path order. The rest are never sent.
 */
export function folderUploadPlan<T extends { webkitRelativePath: string }>(files: readonly T[]): { root: string; take: { file: T; name: string }[] } {
  const picked: { file: T; name: string }[] = [];
  let root = '';
  for (const file of files) {
    const parts = file.webkitRelativePath.split('/');
    if (parts.length < 2 || parts.some((p) => p === '' || p.startsWith('.'))) continue;
    root ||= parts[0];
    if (parts.length - 2 > FOLDER_DEPTH) continue;
    const name = parts[parts.length - 1];
    if (OWN_FILES.has(name.toLowerCase())) continue;
    const dot = name.lastIndexOf('.');
    if (dot < 0 || !IMPORTABLE.has(name.slice(dot + 1).toLowerCase())) continue;
    picked.push({ file, name: parts.join('/') });
  }
  picked.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  return { root, take: picked.slice(0, FOLDER_FILE_LIMIT) };
}

/** Whether the part after the last "." names an audio or video format, in any case. */
export function isRecording(name: string): boolean {
  const dot = name.lastIndexOf('.');
  return dot >= 0 && RECORDING_EXTENSIONS.has(name.slice(dot + 1).toLowerCase());
}

/** The last part of a path, with either kind of separator. */
export function fileNameOf(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

/** The file name without its last extension ("call.final.m4a" → "call.final"). */
export function titleFromFileName(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

export function isTranscript(p: ImportPreview): boolean {
  return p.kind === 'transcript' && p.segments.length > 0;
}

/** "{n} lines · A, B, C, D +2 more": speakers in order of first appearance. */
export function speakersLine(segments: readonly Segment[]): string {
  const speakers = [...new Set(segments.map((s) => s.speaker))];
  const more = speakers.length - 4;
  return `${segments.length} lines · ${speakers.slice(0, 4).join(', ')}${more > 0 ? ` +${more} more` : ''}`;
}

/** What the preview box shows: the first 8 lines of a transcript, else the first 600 characters. */
export function previewText(p: ImportPreview): string {
  if (isTranscript(p)) return p.segments.slice(0, 8).map((s) => `${s.speaker}: ${s.text}`).join('\n');
  return Array.from(p.text).slice(0, 600).join('');
}

const KIB = 1024;
const MIB = KIB * 1024;
const GIB = MIB * 1024;

export function sizeText(bytes: number): string {
  if (bytes >= GIB) return `${(bytes / GIB).toFixed(1)} GB`;
  if (bytes >= MIB) return `${(bytes / MIB).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(bytes / KIB))} KB`;
}

const KNOWN_FORMATS = ALLOW_LIST.meeting_imported.format as readonly string[];

/** The preview's format as usage data knows it, else "other". */
export function formatForUsage(format: string): string {
  const f = format.toLowerCase();
  return KNOWN_FORMATS.includes(f) ? f : 'other';
}

export interface ImportStatus { state?: string; message?: string }
export interface ImportProgress { processed_ms: number; total_ms: number }

export function statusText(s: ImportStatus | null): string {
  return s?.message || s?.state || 'Working…';
}

/** Share done, 0–100; null while the total is unknown. */
export function importPercent(p: ImportProgress | null): number | null {
  if (!p || !(p.total_ms > 0)) return null;
  return Math.min(100, Math.round((p.processed_ms / p.total_ms) * 100));
}

export const RECONSTRUCTION_PROMPT = `You reconstruct meeting transcripts. The user gives you raw text of a conversation. Output ONLY transcript lines, one per utterance, in exactly this format:

[m:ss] Name: what they said

If the text contains no timestamps, omit the [m:ss] part and output "Name: what they said". Use the speaker names present in the text; never invent names, timestamps or content that is not in the text. No headers, no commentary.`;

export const NO_STRUCTURE = "The AI couldn't find reliable speaker structure — importing as notes instead.";
export const noAiForImport = () => offeredText('importNoAi');

/**
 * Asks the model for speaker turns and parses its answer. Null when the answer
 * has none; otherwise the transcript, still carrying the document's own text.
 */
export async function reconstructSpeakers(
  preview: ImportPreview, title: string,
  ask: (user: string, system: string) => Promise<string>,
  parse: (text: string, format: string, title: string) => Promise<ImportPreview>,
): Promise<{ preview: ImportPreview; answer: string } | null> {
  const answer = await ask(preview.text, RECONSTRUCTION_PROMPT);
  const parsed = await parse(answer, preview.format, title);
  if (!isTranscript(parsed)) return null;
  return { preview: { ...parsed, text: preview.text }, answer };
}

// --- folder import ------------------------------------------------------------------

export type FileState =
  | { state: 'pending' } | { state: 'running' } | { state: 'done' } | { state: 'failed'; error: string } | { state: 'skipped' };

export interface FolderSteps {
  importRecording(file: FolderImportFile): Promise<unknown>;
  importDocument(file: FolderImportFile): Promise<unknown>;
  cancelRecording(): Promise<unknown>;
}

export interface FolderOutcome { imported: number; failed: number }

/** Entries ticked at the start: those not imported before. */
export function initiallyTicked(files: readonly FolderImportFile[]): Set<string> {
  return new Set(files.filter((f) => !f.already_imported).map((f) => f.path));
}

/**
 * Imports the ticked files in list order, one at a time; a failure does not
 * stop the rest. `stop` lets the running document finish, cancels a running
 * recording (marked skipped) and skips every file not yet started.
 */
export class FolderImportRun {
  private stopped = false;

  constructor(private readonly steps: FolderSteps, private readonly onState: (path: string, s: FileState) => void) {}

  async run(files: readonly FolderImportFile[], ticked: ReadonlySet<string>): Promise<FolderOutcome> {
    const outcome = { imported: 0, failed: 0 };
    for (const f of files) {
      if (!ticked.has(f.path)) continue;
      if (this.stopped) { this.onState(f.path, { state: 'skipped' }); continue; }
      this.onState(f.path, { state: 'running' });
      const recording = f.kind === 'audio';
      try {
        await (recording ? this.steps.importRecording(f) : this.steps.importDocument(f));
        this.onState(f.path, { state: 'done' });
        outcome.imported++;
      } catch (e) {
        if (recording && this.stopped) { this.onState(f.path, { state: 'skipped' }); continue; }
        this.onState(f.path, { state: 'failed', error: errorText(e) });
        outcome.failed++;
      }
    }
    return outcome;
  }

  stop(): void {
    if (this.stopped) return;
    this.stopped = true;
    this.steps.cancelRecording().catch(() => {});
  }
}

export function selectionText(selected: number, total: number): string {
  return `${selected} of ${total} selected`;
}

export function outcomeText(o: FolderOutcome): string {
  return `Done — ${o.imported} imported${o.failed > 0 ? `, ${o.failed} failed` : ''}.`;
}

export function importFilesLabel(n: number): string {
  return `Import ${n} ${n === 1 ? 'file' : 'files'}`;
}
