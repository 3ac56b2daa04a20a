// From the live page to the saved meeting. A failed save keeps the finished
// record and offers Retry, so nothing recorded or typed is lost.
import { useState } from 'react';
import { Loader2 } from 'lucide-react';
import { errorText } from '../../bridge/invoke';
import type { FullMeeting } from '../../bridge/records';
import type { LiveSlotProps } from '../../shell/slots';
import { keepCatchup, saveFinishedRecording } from './finish-recording';
import type { FinishRecord } from './live';
import { LivePage } from './LivePage';

type Stage = { kind: 'live' } | { kind: 'saving'; record: FinishRecord } | { kind: 'failed'; record: FinishRecord; error: string };

export function RecordingFlow({ mode, projectId, onSaved, onCancel }: LiveSlotProps) {
  const [stage, setStage] = useState<Stage>({ kind: 'live' });

  const save = async (record: FinishRecord) => {
    setStage({ kind: 'saving', record });
    let meeting: FullMeeting;
    try {
      meeting = await saveFinishedRecording(record, projectId);
    } catch (e) {
      console.error('[shell] save failed', e);
      setStage({ kind: 'failed', record, error: errorText(e) });
      return;
    }
    onSaved(meeting.id);
    void keepCatchup(meeting.id, record);
  };

  if (stage.kind === 'live') return <LivePage mode={mode} onFinish={(r) => void save(r)} onCancel={onCancel} />;
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 p-8 text-center">
      {stage.kind === 'saving' ? (
        <p className="flex items-center gap-2 text-muted-foreground"><Loader2 className="animate-spin" size={18} /> Saving the meeting…</p>
      ) : (
        <div role="alert" className="max-w-lg rounded-[var(--radius)] border border-danger/40 p-4">
          <p className="font-semibold">Couldn't save the recording</p>
          <p className="mt-1 whitespace-pre-wrap text-sm">{stage.error}</p>
          <p className="mt-1 text-sm text-muted-foreground">The transcript and your notes are kept here until it is saved.</p>
          <button type="button" className="btn-primary mt-3" onClick={() => void save(stage.record)}>Retry</button>
        </div>
      )}
    </div>
  );
}
