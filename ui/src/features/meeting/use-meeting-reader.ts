// Who reads the meeting and where it came from: the import source, the
// reader's role on it and their display name. None of these failing hides
// the meeting; answers for a meeting the page left are dropped.
import { useState } from 'react';
import { useCancellableJob } from '../../components/use-cancellable-job';
import { getMeetingImportSource } from '../../bridge/commands.gen';
import type { ImportSource } from '../../bridge/records';
import { collaboration, type Role } from '../../services/collaboration';

export function useMeetingReader(meetingId: string) {
  const [importSource, setImportSource] = useState<ImportSource | null>(null);
  const [role, setRole] = useState<Role>(null);
  const [displayName, setDisplayName] = useState('');
  useCancellableJob(({ guard }) => {
    getMeetingImportSource<ImportSource | null>({ meetingId }).then(guard((s) => setImportSource(s ?? null)), () => {});
    collaboration().role(meetingId).then(guard(setRole), () => {});
    collaboration().displayName().then(guard(setDisplayName), () => {});
  }, [meetingId]);
  return { importSource, role, displayName };
}
