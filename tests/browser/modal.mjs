// A window that a modal window holds takes no input: with the file chooser open, Tab and Space
// do not reach the main form's boxes; a tick that reaches a held window anyway (a click that
// raced the chooser) is refused by the program, and the box shows the program's state again.
import assert from 'node:assert/strict';
import { run, windowByCaption, shoot, until, mainView } from './harness.mjs';

await run(async ({ page }) => {
  const main = windowByCaption(page, 'Zimlo 2.0');
  await main.waitFor();
  const view = mainView(page);
  const boxes = view.locator('input[type=checkbox]');
  const ticks = () => boxes.evaluateAll((all) => all.map((b) => b.checked));
  await view.locator('input[name=optViper]').check();
  assert.deepEqual(await ticks(), [false, true, false, false, false]);

  await view.locator('a[href=cmdCompressDOL]').click();
  const dialog = windowByCaption(page, 'Select DOL to compress ...');
  await dialog.waitFor();
  await until(async () => (await main.getAttribute('class')).includes('disabled'), 'the main window to be held');
  // Keys from wherever the focus is: none may reach a box of the held window.
  for (let i = 0; i < 12; ++i) {
    await page.keyboard.press('Tab');
    await page.keyboard.press('Space');
    const focused = await page.evaluate(() => {
      const el = document.activeElement;
      return el && el.closest('.window') ? el.closest('.window').dataset.caption : null;
    });
    assert.notEqual(focused, 'Zimlo 2.0', 'focus stays out of the held window');
  }
  assert.deepEqual(await ticks(), [false, true, false, false, false], 'Tab and Space leave the boxes alone');
  await shoot(page, 'modal-chooser-held.png');

  // A click that reaches the held window all the same is refused; the page shows the program's
  // state again instead of a tick the job would not see.
  await view.locator('input[name=optDriveSave]').evaluate((b) => b.click());
  await until(async () => JSON.stringify(await ticks()) === JSON.stringify([false, true, false, false, false]),
    'the refused tick to be undone', 3000);

  // Cancelled: the main window takes input again.
  await dialog.locator('.chooser button.cancel').click();
  await dialog.waitFor({ state: 'detached' });
  await until(async () => !(await main.getAttribute('class')).includes('disabled'), 'the main window to be free');
  await view.locator('input[name=optDriveSave]').check();
  await page.waitForTimeout(100);
  await page.reload();
  await mainView(page).locator('input[name=optDriveSave]:checked').waitFor();
  assert.deepEqual(await ticks(), [true, true, false, false, false], 'the program keeps the ticks made while free');
});
