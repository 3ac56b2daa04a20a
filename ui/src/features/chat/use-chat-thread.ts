// The chat's thread: the messages shown, the stored thread they belong to,
// the scope's past threads (a failed read shows its error, never an empty
// history) and the history list's open state. A live chat stores nothing.
import { useCallback, useEffect, useState } from 'react';
import { deleteChatThread, listChatMessages, listChatThreads } from '../../bridge/commands.gen';
import { errorText } from '../../bridge/invoke';
import type { ChatMessageRow, ChatThreadRow } from '../../bridge/records';
import type { Scope } from './ask';
import type { Shown } from './context';

export function useChatThread({ ephemeral, scope, scopeId }: { ephemeral: boolean; scope: Scope; scopeId: string | null }) {
  const [messages, setMessages] = useState<Shown[]>([]);
  const [threadId, setThreadId] = useState<string | null>(null);
  const [threads, setThreads] = useState<ChatThreadRow[]>([]);
  const [threadsError, setThreadsError] = useState<string | null>(null);
  const [historyOpen, setHistoryOpen] = useState(false);

  const readThreads = useCallback(() => {
    if (ephemeral) return;
    setThreadsError(null);
    listChatThreads<ChatThreadRow[]>({ scope, scopeId }).then((t) => setThreads(Array.isArray(t) ? t : []), (e) => setThreadsError(errorText(e)));
  }, [ephemeral, scope, scopeId]);

  // Another scope starts empty.
  useEffect(() => {
    setMessages([]);
    setThreadId(null);
    readThreads();
  }, [readThreads]);

  const openThread = async (t: ChatThreadRow) => {
    setHistoryOpen(false);
    try {
      const rows = await listChatMessages<ChatMessageRow[]>({ threadId: t.id });
      setMessages(rows.map((r) => ({ role: r.role === 'user' ? 'user' : 'assistant', content: r.content })));
      setThreadId(t.id);
    } catch {
      readThreads();
    }
  };
  const newChat = () => { setMessages([]); setThreadId(null); setHistoryOpen(false); };
  const removeThread = (t: ChatThreadRow) => {
    deleteChatThread({ id: t.id }).catch(() => {});
    setThreads((list) => list.filter((x) => x.id !== t.id));
    if (t.id === threadId) newChat();
  };

  return {
    messages, setMessages, threadId, setThreadId, threads, threadsError, historyOpen, setHistoryOpen,
    readThreads, openThread, newChat, removeThread,
  };
}
