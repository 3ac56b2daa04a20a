// Last stop for an error thrown while drawing: the page says so and offers to
// draw again or reload, instead of going blank.
import { Component, type ReactNode } from 'react';

let capture: (error: unknown, source: string) => void = (e) => console.error('[ui] render failed', e);
export function setRenderErrorCapture(fn: ((error: unknown, source: string) => void) | null): void {
  capture = fn ?? ((e) => console.error('[ui] render failed', e));
}

export class ErrorBoundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  override state = { failed: false };

  static getDerivedStateFromError() { return { failed: true }; }

  override componentDidCatch(error: unknown) { capture(error, 'react_error_boundary'); }

  override render() {
    if (!this.state.failed) return this.props.children;
    return (
      <main role="alert" className="flex h-full flex-col items-center justify-center gap-3 p-8 text-center">
        <h1 className="text-xl font-bold">Something went wrong</h1>
        <p className="max-w-[32rem] text-sm text-muted-foreground">
          Sonvel hit an unexpected error. Your meetings are safe — they're stored on this device. Reloading usually fixes it.
        </p>
        <div className="flex gap-2">
          <button type="button" className="btn" onClick={() => this.setState({ failed: false })}>Try again</button>
          <button type="button" className="btn-primary" onClick={() => location.reload()}>Reload Sonvel</button>
        </div>
      </main>
    );
  }
}
