// The main window's contents: the wiring first, then the shell with its
// views. The page entry and the test harness both start it.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { ErrorBoundary } from '../components/ErrorBoundary';
import { MotionProvider } from '../components/motion';
import { TrayAgenda } from '../features/calendar/views';
import { GuideHost } from '../features/onboarding/views';
import { CloudConsentPrompt } from '../features/settings/views';
import { HostGone } from '../shell/HostGone';
import { Shell } from '../shell/Shell';
import { views } from './main-window-views';
import { wireMainWindow } from './main-window-wiring';

export function startMainWindow(container: HTMLElement): void {
  wireMainWindow();
  createRoot(container).render(
    <StrictMode>
      <MotionProvider dial={2}>
        <HostGone>
          <ErrorBoundary>
            <Shell views={views} />
            <TrayAgenda />
          </ErrorBoundary>
        </HostGone>
        <CloudConsentPrompt />
        <GuideHost />
      </MotionProvider>
    </StrictMode>,
  );
}
