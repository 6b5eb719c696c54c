// The main page's Quit link ends the program with code 0, whatever boxes are ticked; the
// chooser closes with Escape and starts nothing.
import assert from 'node:assert/strict';
import { run, windowByCaption, shoot, testHook, mainView } from './harness.mjs';

await run(async ({ page, zimlo }) => {
  const main = windowByCaption(page, 'Zimlo 2.0');
  await main.waitFor();
  const view = mainView(page);
  await view.locator('input[name=optViper]').check();
  await view.locator('input[name=optDOLfix]').check();
  await view.locator('a[href=cmdCompressDOL]').click();
  const dialog = windowByCaption(page, 'Select DOL to compress ...');
  await dialog.locator('.chooser .list').click();
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  const state = await testHook(page, zimlo.token, { action: 'state' });
  assert.deepEqual([state.page, state.appIdle], [4000, 1]);
  assert.equal(await view.locator('input[name=optViper]').isChecked(), true, 'the boxes stay ticked');
  await shoot(page, 'main-options.png');
  await view.locator('a[href=cmdQuit]').click();
  const { code } = await zimlo.exited;
  assert.equal(code, 0);
});
