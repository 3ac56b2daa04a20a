// The app's confirmation dialog, handed in by the page entry (the settings
// view does not import the meeting views where it lives).
import { createContext, useContext, type ComponentType } from 'react';
import type { ConfirmProps } from '../slots';

export const ConfirmContext = createContext<ComponentType<ConfirmProps> | null>(null);

export function ConfirmBox(props: ConfirmProps) {
  const Confirm = useContext(ConfirmContext);
  return Confirm ? <Confirm {...props} /> : null;
}
