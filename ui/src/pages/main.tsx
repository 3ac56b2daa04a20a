// Main window page: settings key copy first, then the app.
import '../shell/styles.css';
import '../shell/fonts.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { migrateSiblingKeys } from '../shell/sibling-keys';
import { migrateCloudKey } from '../shell/ai/routing';
import { CloudConsentPrompt } from '../shell/ConsentDialog';
import { Spark } from '../shell/Spark';

migrateSiblingKeys();
void migrateCloudKey().catch((e) => console.error('[ui] cloud key', e));

function App() {
  return (
    <main className="flex h-full flex-col items-center justify-center gap-4 bg-background text-foreground">
      <Spark state="idle-breathe" dial={2} />
      <h1 className="text-2xl font-bold">Sonvel</h1>
      <CloudConsentPrompt />
    </main>
  );
}

createRoot(document.getElementById('root')!).render(<StrictMode><App /></StrictMode>);
