// The error window: a worker's showError holds that worker until OK; outside text is escaped.
import assert from 'node:assert/strict';
import { run, windowByCaption, shoot, testHook, until } from './harness.mjs';

await run(async ({ page, zimlo }) => {
  const main = windowByCaption(page, 'Zimlo 2.0');
  await main.waitFor();
  const started = await testHook(page, zimlo.token,
    { action: 'error', text: 'Unable to open <b>my.big.game</b>.dol for reading' });
  assert.equal(started.started, true);
  const error = windowByCaption(page, 'Zimlo 2.0 - ERROR');
  await error.waitFor();
  const view = error.locator('.view[data-id="3021"]');
  await view.locator('input[type=submit][value=OK]').waitFor();
  // The file name came from outside: its markup shows as text.
  assert.match(await view.innerText(), /Unable to open <b>my\.big\.game<\/b>\.dol for reading/);
  assert.equal(await view.locator('center b b').count(), 0);
  await until(async () => (await main.getAttribute('class')).includes('disabled'), 'the owner to be disabled');
  assert.equal(await page.evaluate(() => document.body.dataset.lastBeep), 'warning');
  await shoot(page, 'error.png');

  // The worker waits while the window is open, and the main thread still serves the help window.
  await page.waitForTimeout(500);
  let state = await testHook(page, zimlo.token, { action: 'state' });
  assert.deepEqual([state.errorsShown, state.errorsConfirmed], [1, 0]);
  await view.locator('input[type=submit][value=OK]').click();
  await error.waitFor({ state: 'detached' });
  await until(async () => (await testHook(page, zimlo.token, { action: 'state' })).errorsConfirmed === 1,
    'the worker to go on');
  await until(async () => !(await main.getAttribute('class')).includes('disabled'), 'the owner to be enabled');

  // Ctrl+C ends the program cleanly, even while a worker waits in an error window.
  await testHook(page, zimlo.token, { action: 'error', text: 'second' });
  await error.waitFor();
  zimlo.child.kill('SIGINT');
  const { code, signal } = await zimlo.exited;
  assert.deepEqual([code, signal], [0, null]);
  await page.locator('#ended').waitFor();
});
