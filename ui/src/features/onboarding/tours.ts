// The guided tours, the guide's ideas, the explainer videos, and where a
// tour's step card goes beside the spotlighted control.
import { offeredText } from '../../bridge/build-words';

export interface TourStep { target: string; title: string; body: string; advance: 'next' | 'click' }
export interface Tour { id: string; title: string; description: string; steps: TourStep[] }

export const TOURS: readonly Tour[] = [
  {
    id: 'record-first', title: 'Record your first meeting', description: 'From hitting record to notes that write themselves.',
    steps: [
      { target: 'new-recording', title: 'Start a recording', body: 'Every meeting begins here. Sonvel records your microphone — and, if you allow it, your device\'s system audio — and transcribes on-device. No bot ever joins your call, and the audio is discarded after transcription.', advance: 'next' },
      { target: 'nav-meetings', title: 'Where recordings live', body: 'Finished meetings land in Meetings, newest first — each saved as plain Markdown on your device. Click Meetings to open the list.', advance: 'click' },
      { target: 'import-meeting', title: 'Already have audio?', body: 'Import an existing recording or transcript (m4a, mp3, DOCX, PDF, VTT and more) and Sonvel treats it exactly like a live meeting — same titles, summaries and action items.', advance: 'next' },
      { target: 'nav-settings', title: 'Make the notes automatic', get body() { return offeredText('guideAutomaticNotes'); }, advance: 'next' },
    ],
  },
  {
    id: 'find-chat', title: 'Find & chat with a meeting', description: 'Search transcripts and ask questions across everything.',
    steps: [
      { target: 'topbar-search', title: 'Search everything', body: 'The search field at the top scans every title, transcript, summary and note with fast, on-device full-text search. Click it — or press Ctrl+K from anywhere — and start typing; results update as you go and opening one jumps you straight to that meeting.', advance: 'next' },
      { target: 'nav-chat', title: 'Ask, don\'t scroll', body: 'Chat answers questions grounded in your whole meeting history and cites [m:ss] timestamps you can click to jump the transcript. Click it to try.', advance: 'click' },
      { target: 'nav-knowledge', title: 'Your knowledge, compiled', body: 'One more: the Knowledge hub. Its Wiki auto-compiles pages on the people, projects and topics across your meetings — every fact links back to its source — and Reports run reflections over everything.', advance: 'next' },
    ],
  },
  {
    id: 'automations-first-rule', title: 'Automate your meetings', description: 'Tag meetings as they arrive and let Sonvel do the busywork.',
    steps: [
      { target: 'nav-automations', title: 'What automations do', body: 'Automations tag meetings the moment they arrive and run actions for you — file them into a folder, draft a summary, or send them onward. Click Automations to open it.', advance: 'click' },
      { target: 'automations-rules-tab', title: 'Rules do the watching', body: 'A rule watches every new meeting and, when one matches, runs its actions automatically — no clicking required. Click Rules to see them.', advance: 'click' },
      { target: 'new-automation', title: 'Create your first rule', body: 'Give it a trigger (a keyword, an attendee, a meeting source), pick a tag, then choose what happens. Hit New automation to build one.', advance: 'next' },
      { target: 'automations-pending-tab', title: 'Nothing sends without your OK', body: 'Set an action to ask first and it waits in Pending approvals for a click — so nothing ever leaves Sonvel until you approve it.', advance: 'next' },
      { target: 'automations-library-tab', title: 'Templates to reuse', body: 'The Library is a shelf of reusable summary prompts and workflow templates you can drop into any rule.', advance: 'next' },
    ],
  },
];

export const GUIDE_IDEAS: readonly { title: string; text: string }[] = [
  { title: 'Record — no bot joins your call', text: 'Sonvel records your mic (and optionally what you hear) right on this device and transcribes it locally. It can detect Zoom/Meet/Teams calls and offer to record. Audio is discarded after transcription.' },
  { title: 'Notes that write themselves', text: 'New meetings get a descriptive title automatically (with a cloud model, once you\'ve allowed cloud AI), and you can turn on auto-summaries in Settings → New meetings. Pick different summary styles (or write your own) in the Library.' },
  { title: 'Action items → Tasks board', text: 'In a meeting, open Action items → Generate. Sonvel extracts who-does-what, matches names to your teammates, and everything you approve lands on the Tasks kanban — drag cards between To do / In progress / Done.' },
  { title: 'Chat with your meetings', text: 'Ask questions grounded in one meeting (Chat tab), one folder (Chat button on the meetings page), or everything (sidebar Chat). Answers cite [m:ss] timestamps — click one to jump the transcript.' },
  { title: 'Workflows', text: 'Chain prompt blocks over a transcript — \'extract user stories\', then \'turn them into an email\'. Build templates in the Library, run them from any meeting\'s Workflows tab.' },
  { title: 'Organise fast', text: 'Drag meetings onto folders, nest folders inside each other, and press Ctrl+K anywhere to jump to any meeting, folder, or action.' },
  { title: 'Work as a team', text: 'Share a folder by email with viewer/editor/admin roles — subfolders are included. Tasks assigned to teammates appear on their board, and the Activity view logs what\'s happening (filter it to just you).' },
  { title: 'Your AI, your choice', get text() { return offeredText('tourYourAi'); } },
];

export interface Video { id: string; title: string; description: string; duration: string; file: string }

export const VIDEOS: readonly Video[] = [
  { id: 'no-bot', title: 'No bot joins your call', description: 'How Sonvel captures a meeting from your device — with no bot in the room.', duration: '0:51', file: 'hero-nobot-explainer.mp4' },
  { id: 'on-device', title: 'Nothing leaves your device', description: 'On-device AI: your transcript and summaries never touch the internet.', duration: '0:41', file: 'ondevice-proof-explainer.mp4' },
  { id: 'automations', title: 'Automations in 90 seconds', description: 'Rules that tag, file and summarise meetings for you — with your approval.', duration: '1:31', file: 'automations-explainer.mp4' },
  { id: 'meeting-to-crm', title: 'Meeting to CRM in one click', description: 'Send a call\'s summary and next steps to your CRM — nothing sent without approval.', duration: '0:28', file: 'meeting-to-crm-explainer.mp4' },
];

export function videoUrl(base: string, v: Video): string {
  return `${base.replace(/\/$/, '')}/${encodeURIComponent(v.file)}`;
}

export interface Rect { left: number; top: number; width: number; height: number }

const GAP = 14;
const GROW = 8;
export const CARD_WIDTH = 340;

/** The spotlight: the control's rectangle grown on every side. */
export function spotlight(r: Rect): Rect {
  return { left: r.left - GROW, top: r.top - GROW, width: r.width + 2 * GROW, height: r.height + 2 * GROW };
}

/** Where the step card goes: right of the spotlight, else below, else above; always inside the window. */
export function placeCard(spot: Rect | null, win: { width: number; height: number }, cardHeight: number): { left: number; top: number; width: number } {
  const width = Math.max(0, Math.min(CARD_WIDTH, win.width - 28));
  if (!spot) {
    return { width, left: Math.max(GAP, (win.width - width) / 2), top: Math.max(GAP, (win.height - cardHeight) / 2) };
  }
  let left: number;
  let top: number;
  const right = spot.left + spot.width;
  const bottom = spot.top + spot.height;
  if (right + GAP + width <= win.width - GAP) { left = right + GAP; top = spot.top; }
  else if (bottom + GAP + cardHeight <= win.height - GAP) { left = spot.left; top = bottom + GAP; }
  else { left = spot.left; top = spot.top - GAP - cardHeight; }
  left = Math.min(Math.max(GAP, left), win.width - GAP - width);
  top = Math.min(Math.max(GAP, top), win.height - GAP - cardHeight);
  return { left: Math.max(GAP, left), top: Math.max(GAP, top), width };
}
