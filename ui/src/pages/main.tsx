// Main window page: settings key copy first, then the shell with its views.
import '../shell/styles.css';
import '../shell/fonts.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { migrateSiblingKeys } from '../shell/sibling-keys';
import { migrateCloudKey } from '../shell/ai/routing';
import { CloudConsentPrompt } from '../shell/CloudConsentPrompt';
import { ErrorBoundary } from '../shell/ErrorBoundary';
import { MotionProvider } from '../shell/motion';
import { Shell } from '../shell/Shell';
import type { ShellViews } from '../shell/slots';
import { ConfirmDialog } from '../meetings/ConfirmDialog';
import { MeetingsList } from '../meetings/MeetingsList';
import { MilestoneCard } from '../meetings/pieces';
import { SearchView } from '../meetings/SearchView';
import { Sidebar } from '../meetings/Sidebar';
import { MeetingPage } from '../meetings/MeetingPage';
import { RecordingFlow } from '../meetings/RecordingFlow';
import { ConsentNotice } from '../meetings/ConsentNotice';
import { TasksBoard } from '../meetings/TasksBoard';
import { AutomationsHub } from '../knowledge/automations/AutomationsHub';
import { ToSortPage } from '../knowledge/autosort/ToSortPage';
import { ReportsTab } from '../knowledge/reports/ReportsTab';
import { FolderReports, FolderRulesPanel } from '../knowledge/folder-rules/FolderRulesPanel';
import { automations, startBackgroundJobs } from '../knowledge/services';
import type { LibraryProps, LiveSlotProps } from '../shell/slots';

migrateSiblingKeys();
void migrateCloudKey().catch((e) => console.error('[ui] cloud key', e));

// Views not listed here show their title until they are built.
const views: ShellViews = {
  Sidebar, Meetings: MeetingsList, Search: SearchView, Confirm: ConfirmDialog, Milestone: MilestoneCard,
  Meeting: MeetingPage, Live: RecordingFlow, Consent: ConsentNotice,
  Tasks: TasksBoard, Automations: AutomationsHub, ToSort: ToSortPage, FolderAutomations: FolderRulesPanel, FolderReports,
  Knowledge: (p: LibraryProps) => <ReportsTab projects={p.projects} />,
};

// A saved recording goes through the tag automations before it opens.
const Live = views.Live!;
views.Live = (p: LiveSlotProps) => <Live {...p} onSaved={(id) => { void automations().runOnSaved(id); p.onSaved(id); }} />;

startBackgroundJobs();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <MotionProvider dial={2}>
      <ErrorBoundary>
        <Shell views={views} />
      </ErrorBoundary>
      <CloudConsentPrompt />
    </MotionProvider>
  </StrictMode>,
);
