// Lenient reader of meeting transcripts in WebVTT form: times may lack hours
// or use a comma before the fraction, unreadable times read as 0, and short
// pauses of one speaker are joined into one stored segment.

export interface StoredSegment { t0_ms: number; t1_ms: number; speaker: string; text: string }

/** Cues of the same speaker closer than this are one segment. */
export const MERGE_GAP_MS = 3000;

const TIME = /^(?:(\d+):)?(\d+):(\d+)(?:[.,](\d+))?$/;

export function vttTime(token: string | undefined): number {
  const m = TIME.exec((token ?? '').trim());
  if (!m) return 0;
  const [, h, min, s, frac] = m;
  const ms = frac ? Number(frac.slice(0, 3).padEnd(3, '0')) : 0;
  return ((Number(h ?? 0) * 60 + Number(min)) * 60 + Number(s)) * 1000 + ms;
}

const VOICE = /<v(?:\.[^\s>]*)?\s+([^>]*)>/i;

export function parseVtt(text: string): StoredSegment[] {
  const out: StoredSegment[] = [];
  let speaker = 'Speaker';
  for (const cue of text.replace(/\r/g, '').split(/\n[ \t]*\n/)) {
    const lines = cue.split('\n');
    const at = lines.findIndex((l) => l.includes('-->'));
    if (at < 0) continue;
    const [left, right] = lines[at].split('-->');
    const t0 = vttTime(left.trim().split(/\s+/)[0]);
    const t1 = vttTime(right.trim().split(/\s+/)[0]);
    const raw = lines.slice(at + 1).join(' ');
    const voice = VOICE.exec(raw);
    if (voice && voice[1].trim()) speaker = voice[1].trim();
    const words = raw.replace(/<[^>]*>/g, '').replace(/\s+/g, ' ').trim();
    if (!words) continue;
    const last = out[out.length - 1];
    if (last && last.speaker === speaker && t0 - last.t1_ms < MERGE_GAP_MS) {
      last.text = `${last.text} ${words}`;
      last.t1_ms = Math.max(last.t1_ms, t1);
    } else {
      out.push({ t0_ms: t0, t1_ms: t1, speaker, text: words });
    }
  }
  return out;
}
