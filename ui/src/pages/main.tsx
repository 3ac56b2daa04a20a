// Main window page: settings key copy first, then the shell with its views.
import '../shell/styles.css';
import '../shell/fonts.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { migrateSiblingKeys } from '../shell/sibling-keys';
import { migrateCloudKey } from '../shell/ai/routing';
import { CloudConsentPrompt } from '../shell/ConsentDialog';
import { ErrorBoundary } from '../shell/ErrorBoundary';
import { MotionProvider } from '../shell/motion';
import { Shell } from '../shell/Shell';
import type { ShellViews } from '../shell/slots';
import { ConfirmDialog } from '../meetings/ConfirmDialog';
import { MeetingsList } from '../meetings/MeetingsList';
import { MilestoneCard } from '../meetings/pieces';
import { SearchView } from '../meetings/SearchView';
import { Sidebar } from '../meetings/Sidebar';

migrateSiblingKeys();
void migrateCloudKey().catch((e) => console.error('[ui] cloud key', e));

// Views not listed here show their title until they are built; the meeting
// page goes under `Meeting`, the live recording page under `Live`.
const views: ShellViews = {
  Sidebar, Meetings: MeetingsList, Search: SearchView, Confirm: ConfirmDialog, Milestone: MilestoneCard,
};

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
