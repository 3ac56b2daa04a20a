// Rules of the account form that need no page: codes, the delete word and
// how a password sign-in failure reads.

export const ACCOUNT_TEXTS = {
  wrongPassword: 'Wrong email or password. Signed up with Zelk ID? Use Continue with Zelk ID, or Forgot password to set a Sonvel password.',
  unconfirmed: 'This email hasn\'t been confirmed yet. Enter the code from your sign-up email, or send a new one.',
  exists: 'This email already has an account — sign in below, or use "Forgot password?".',
  badCode: 'Enter the code from the email (6 digits).',
  resetSent: 'If that email exists, a reset link is on its way.',
  codeSent: 'New code sent. Check your inbox (and spam).',
} as const;

/** Spaces and dashes dropped; 6 to 8 digits, else null. */
export function normalizeCode(text: string): string | null {
  const c = text.replace(/[\s-]/g, '');
  return /^\d{6,8}$/.test(c) ? c : null;
}

export function deleteConfirmed(text: string): boolean { return text.trim().toUpperCase() === 'DELETE'; }

/** What a failed password sign-in means: wrong password, unconfirmed address, or the service's own text. */
export function signInFailure(error: { code: string | null; message: string }): { kind: 'wrong' | 'unconfirmed' | 'other'; text: string } {
  const msg = error.message.toLowerCase();
  if (error.code === 'invalid_credentials' || msg.includes('invalid login credentials')) return { kind: 'wrong', text: ACCOUNT_TEXTS.wrongPassword };
  if (error.code === 'email_not_confirmed' || msg.includes('email not confirmed')) return { kind: 'unconfirmed', text: ACCOUNT_TEXTS.unconfirmed };
  return { kind: 'other', text: error.message };
}
