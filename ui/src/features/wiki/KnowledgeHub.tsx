// The "knowledge" view: Reports, Wiki and People under one header. The shell
// keeps the selected tab, so a change goes back to it as navigation.
import type { LibraryProps } from '../../shell/slots';
import type { ComponentType } from 'react';
import type { Project } from '../../bridge/records';
import { WikiTab } from './WikiTab';

const TABS: readonly [string, string][] = [['reports', 'Reports'], ['wiki', 'Wiki'], ['people', 'People']];

/** The tabs other features own; the page entry fills them. */
export interface KnowledgeSlots {
  ReportsTab: ComponentType<{ projects: Project[] }>;
  PeopleTab: ComponentType<{ onOpenMeeting: (id: string) => void }>;
}

export function KnowledgeHub(props: LibraryProps & { tab: string; slots: KnowledgeSlots }) {
  const { ReportsTab, PeopleTab } = props.slots;
  const tab = TABS.some(([id]) => id === props.tab) ? props.tab : 'reports';
  const openMeeting = (id: string) => props.actions.openMeeting(id);
  return (
    <div className="flex h-full flex-col overflow-hidden">
      <header className="border-b border-border px-4 py-3">
        <h1 className="text-xl font-bold">Knowledge</h1>
      </header>
      <nav role="tablist" aria-label="Knowledge" className="flex gap-1 border-b border-border px-4">
        {TABS.map(([id, label]) => (
          <button key={id} type="button" role="tab" aria-selected={tab === id}
            className={`px-3 py-2 text-sm ${tab === id ? 'border-b-2 border-primary font-semibold' : 'text-muted-foreground'}`}
            onClick={() => { if (id !== tab) props.actions.navigate({ view: 'knowledge', tab: id }); }}>
            {label}
          </button>
        ))}
      </nav>
      <div className="flex-1 overflow-auto">
        {tab === 'reports' && <ReportsTab projects={props.projects} />}
        {tab === 'wiki' && <WikiTab onOpenMeeting={openMeeting} />}
        {tab === 'people' && <PeopleTab onOpenMeeting={openMeeting} />}
      </div>
    </div>
  );
}
