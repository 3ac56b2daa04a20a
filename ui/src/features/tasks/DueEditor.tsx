// A task's due: a date field for calendar dates, a chip for a phrase from
// the transcript ("Friday") until a date is picked.
import { isOverdue } from './task-stages';

const ISO_DATE = /^\d{4}-\d{2}-\d{2}$/;

export function DueEditor({ due, status, onChange, disabled }: {
  due: string | null; status: string; onChange: (due: string | null) => void; disabled?: boolean;
}) {
  const iso = due && ISO_DATE.test(due.trim()) ? due.trim() : '';
  const overdue = isOverdue(due, status);
  return (
    <span className="inline-flex items-center gap-1">
      <input type="date" className={`field w-36 py-0.5 ${overdue ? 'border-danger text-danger' : ''}`} aria-label="Due date"
        title={overdue ? 'Overdue' : 'Due date'} value={iso} disabled={disabled}
        onChange={(e) => onChange(e.target.value || null)} />
      {due && !iso && <span className="chip" title="From the transcript — pick a date to pin it">{due}</span>}
    </span>
  );
}
