// Keeping the cloud key from the AI settings over the mock host: a key kept
// says "Saved" beside the field; without a Secret Service the page says so
// as a notice, never as the keychain's own failure text.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { callsOf, openApp, startAppHarness, until } from './settings-support.mjs';

const NO_KEYRING = 'No system keyring is running. Install and start a Secret Service (for example gnome-keyring) to keep keys on this computer.';

let h;
let context;
before(async () => { h = await startAppHarness(); });
after(async () => { await h?.close(); });
afterEach(async () => { await context?.close(); context = null; });

/** The key field of the AI tab; `beforeTab` scripts the mock once the window runs. */
async function keyField(opts, beforeTab = async () => {}) {
  const o = await openApp(h, opts);
  context = o.context;
  await beforeTab(o.page);
  await o.page.getByRole('navigation', { name: 'Sidebar' }).getByRole('button', { name: 'Settings' }).click();
  await o.page.getByRole('tab', { name: 'AI models' }).click();
  const card = o.page.getByRole('region', { name: 'AI model (bring your own key)' });
  return { ...o, card, field: card.getByLabel('OpenRouter API key') };
}

test('a key kept in the keyring says Saved beside the field until it is changed again', async () => {
  const { page, card, field, errors } = await keyField();
  await field.fill('sk-or-v1-abc');
  await field.blur();
  await card.getByRole('status').filter({ hasText: 'Saved' }).waitFor();
  assert.equal((await callsOf(page, 'secret_set')).at(-1).value, 'sk-or-v1-abc');
  await field.fill('sk-or-v1-abcd');
  assert.equal(await card.getByRole('status').filter({ hasText: 'Saved' }).count(), 0);
  assert.deepEqual(errors.list, []);
});

test('the keychain\'s failures: no Secret Service is a notice, anything else stays an error line', async () => {
  const cases = [
    ['keychain write failed: no Secret Service is running (Cannot autolaunch D-Bus without X11 $DISPLAY)', NO_KEYRING],
    ['keychain write failed: the Secret Service refused the item', 'keychain write failed: the Secret Service refused the item'],
  ];
  for (const [failure, shown] of cases) {
    const { page, card, field } = await keyField();
    await page.evaluate((f) => window.__app.mock.fail('secret_set', f), failure);
    await field.fill('sk-or-v1-abc');
    await field.blur();
    await card.getByText(shown, { exact: true }).waitFor();
    if (shown === NO_KEYRING) assert.equal(await card.getByText(/Cannot autolaunch/).count(), 0);
    // A key that was not kept does not stay in the field as if it were.
    assert.equal(await field.inputValue(), '');
    assert.equal(await card.getByText('Saved', { exact: true }).count(), 0);
    await until(async () => (await callsOf(page, 'secret_set')).length === 1, 'one write tried');
    await context.close();
    context = null;
  }
});

test('without a keyring the notice shows as soon as the tab opens, before anything is typed', async () => {
  const failure = 'keychain read failed: no Secret Service is running (Cannot autolaunch D-Bus without X11 $DISPLAY)';
  const { page, card, field, errors } = await keyField({}, (page) => page.evaluate((f) => window.__app.mock.fail('secret_get', f), failure));
  await card.getByText(NO_KEYRING, { exact: true }).waitFor();
  assert.equal(await field.inputValue(), '');
  assert.equal(await card.getByText(/Cannot autolaunch/).count(), 0);
  assert.ok((await callsOf(page, 'secret_get')).length >= 1);
  assert.deepEqual(errors.list, []);
});
