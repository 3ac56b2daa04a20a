// A failed read: the backend's text with "Retry", never an empty list.
export function ErrorLine({ message, onRetry }: { message: string; onRetry: () => void }) {
  return (
    <div role="alert" className="m-4 flex items-center gap-3 rounded-[var(--radius)] border border-danger p-3 text-sm">
      <span className="flex-1">{message}</span>
      <button type="button" className="btn" onClick={onRetry}>Retry</button>
    </div>
  );
}
