// The prepared plan under the answer: talking points and questions, each
// struck through once the transcript has covered it.
import type { PrepPlan } from './plan';

export function CopilotPlan({ plan, covered, open, setOpen }: {
  plan: PrepPlan; covered: ReadonlySet<string>;
  /** Kept by the card, so a plan loaded for the next recording opens as the last one was left. */
  open: boolean; setOpen: (open: boolean) => void;
}) {
  const total = plan.items.length;
  const coveredCount = plan.items.filter((i) => covered.has(i.id)).length;
  return (
    <details open={open} onToggle={(e) => setOpen((e.target as HTMLDetailsElement).open)} data-plan>
      <summary className="cursor-pointer text-xs font-semibold">
        Your plan <span className="text-white/60">{`${coveredCount}/${total} covered`}</span>
      </summary>
      {(['talking', 'question'] as const).map((kind) => {
        const items = plan.items.filter((i) => i.kind === kind);
        if (!items.length) return null;
        return (
          <div key={kind} className="mt-1">
            <p className="text-xs text-white/60">{kind === 'talking' ? 'Talking points' : 'Questions to ask'}</p>
            <ul className="text-xs">
              {items.map((i) => (
                <li key={i.id} data-covered={covered.has(i.id)} className={covered.has(i.id) ? 'line-through opacity-60' : ''}>{i.text}</li>
              ))}
            </ul>
          </div>
        );
      })}
    </details>
  );
}
