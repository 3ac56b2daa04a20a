// The four places of the chat panel: the Chat page over all meetings, a
// folder's side panel, a meeting's Chat tab and the live catch-up.
import { X } from 'lucide-react';
import { shortcutLabel } from '../../bridge/platform';
import type { FullMeeting, Segment } from '../../bridge/records';
import type { LibraryProps } from '../../shell/slots';
import { SYSTEM_PROMPTS } from './ask';
import { allMeetingsContext, folderContext, liveContext, meetingContext } from './context';
import { ChatPanel } from './ChatPanel';
import type { CatchupExchange } from '../recording';

export function ChatPage({ actions }: LibraryProps) {
  return (
    <section className="flex h-full min-h-0 flex-col px-6 pb-4 pt-5" aria-label="Chat">
      <h1 className="text-2xl font-bold">Chat with your meetings</h1>
      <p className="mb-3 text-sm text-muted-foreground">Ask anything across your meeting history — answers are grounded in your transcripts and summaries.</p>
      <ChatPanel scope="global" scopeId={null} context={allMeetingsContext} system={SYSTEM_PROMPTS.meetings}
        placeholder="Ask about your meetings…" busyLabel="Searching your meetings…"
        emptyHint='Try: "What did we decide about the timeline?" or "List all action items assigned to me."'
        onOpenSettings={() => actions.openSettings('ai')} />
    </section>
  );
}

export function MeetingChatTab({ meeting, onSeek, onOpenSettings }: { meeting: FullMeeting; onSeek: (ms: number) => void; onOpenSettings: () => void }) {
  return (
    <div className="flex h-[60vh] min-h-0 flex-col">
      <ChatPanel scope="meeting" scopeId={meeting.id} meeting={meeting} context={() => meetingContext(meeting)} system={SYSTEM_PROMPTS.meeting}
        placeholder="Ask about this meeting…" busyLabel="Reading this meeting…" onSeek={onSeek} onOpenSettings={onOpenSettings}
        emptyHint='Ask anything about this meeting — "What were the decisions?", "Draft a follow-up email", "What did I promise to do?"' />
    </div>
  );
}

/** The folder's side panel; `folderIds` holds the subfolders too when they are included. */
export function FolderChat({ folderId, name, folderIds, onClose, onOpenSettings }: {
  folderId: string | null; name: string; folderIds: string[] | null; onClose: () => void; onOpenSettings: () => void;
}) {
  const subs = folderIds !== null;
  return (
    <aside className="flex h-full w-[380px] shrink-0 flex-col gap-2 border-l border-border p-3" aria-label={`Chat · ${name}`}>
      <div className="flex items-center gap-2">
        <h2 className="flex-1 truncate font-semibold">Chat · {name}</h2>
        <button type="button" className="icon-btn" aria-label="Close chat" title="Close chat" onClick={onClose}><X size={16} /></button>
      </div>
      <ChatPanel compact scope="folder" scopeId={folderId} context={(q) => folderContext(q, folderId, folderIds)} system={SYSTEM_PROMPTS.meetings}
        placeholder={`Ask about ${name}…`} busyLabel={subs ? 'Reading this folder + subfolders…' : 'Reading this folder…'} onOpenSettings={onOpenSettings}
        emptyHint={`Answers are grounded in the meetings of this folder${subs ? ' and its subfolders' : ''} — try "Summarize where this project stands" or "What's still open?"`} />
    </aside>
  );
}

export const CATCH_UP = {
  label: 'What did I miss?',
  instruction: 'Briefly summarize what was discussed in the last several minutes — decisions, questions, and anything addressed to me.',
};

export function LiveCatchup({ segments, onExchange, onClose }: { segments: Segment[]; onExchange: (x: CatchupExchange) => void; onClose: () => void }) {
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-2">
      <div className="flex items-center gap-2">
        <h2 className="flex-1 text-sm font-bold">Catch up</h2>
        <button type="button" className="icon-btn" aria-label="Close" title={`Close (${shortcutLabel('J')})`} onClick={onClose}><X size={16} /></button>
      </div>
      <ChatPanel ephemeral compact scope="meeting" scopeId={null} context={() => liveContext(segments)} system={SYSTEM_PROMPTS.live}
        placeholder="Ask about the meeting so far…" busyLabel="Catching you up…" quickActions={[CATCH_UP]}
        onExchange={(question, answer) => onExchange({ question, answer })}
        emptyHint={'Ask anything about the conversation so far — or tap "What did I miss?" to recap the last few minutes.'} />
    </div>
  );
}
