// The application from the keyboard alone. Tab through every control never moves the window's
// content inside its frame; Alt and the underlined letter opens a menu, the arrows move in it;
// the message windows focus their default button and close with Enter or Escape; a whole compress
// job: the chooser opened from the keyboard, two files chosen with the arrow keys, Open, an error
// confirmed with Enter, Back.
//   node keyboard.mjs <zimlo> <artifacts> <zimlo-cli> <sample DOL>
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { run, windowByCaption, shoot, testHook, until, statusPanel, mainView } from './harness.mjs';

const sample = process.argv[5];

const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  const win = el && el.closest('.window');
  return {
    window: win ? win.dataset.caption : null,
    href: el && el.getAttribute('href'),
    id: el && el.closest('[data-id]') ? el.closest('[data-id]').dataset.id : null,
    tag: el ? el.tagName : null,
    value: el && el.value,
    className: el ? el.className : '',
  };
});

// Tabs until the focus is on what match says; bounded.
async function tabTo(page, match, what) {
  for (let i = 0; i < 40; ++i) {
    if (match(await focused(page))) return;
    await page.keyboard.press('Tab');
  }
  throw new Error('Tab never reached ' + what);
}

await run(async ({ page, zimlo }) => {
  fs.copyFileSync(sample, path.join(zimlo.cwd, 'one.dol'));
  fs.copyFileSync(sample, path.join(zimlo.cwd, 'two.dol'));
  fs.writeFileSync(path.join(zimlo.cwd, 'zz-bad.dol'), 'not a DOL');
  const main = windowByCaption(page, 'Zimlo 2.0');
  await main.waitFor();
  const view = mainView(page);
  await until(() => view.evaluate((v) => Array.from(v.querySelectorAll('img')).every((i) => i.complete && i.naturalWidth > 0)),
    'the main page pictures');

  // Tab through every control: the content never moves inside the window, the hidden Quit
  // button included.
  const where = () => page.evaluate(() => {
    const win = document.querySelector('.window[data-caption="Zimlo 2.0"]');
    const client = win.querySelector('.client');
    const face = client.querySelector('.view[data-id="3000"]').getBoundingClientRect();
    const frame = win.getBoundingClientRect();
    return [client.scrollLeft, client.scrollTop, Math.round(face.left - frame.left), Math.round(face.top - frame.top)];
  });
  const before = await where();
  assert.deepEqual(before.slice(0, 2), [0, 0]);
  const reached = new Set();
  for (let i = 0; i < 30; ++i) {
    await page.keyboard.press('Tab');
    const f = await focused(page);
    reached.add(f.href || f.id);
    assert.deepEqual(await where(), before, 'after Tab ' + (i + 1) + ' on ' + (f.href || f.id));
  }
  for (const control of ['cmdCompressDOL', 'cmdQuit', '3001']) assert.ok(reached.has(control), 'Tab reaches ' + control);
  await shoot(page, 'keyboard-tabbed.png');

  console.log('step: menus');
  // Menus: Alt+H opens Help, the arrows move, Enter carries out About; its OK has the focus;
  // Escape closes it.
  await page.keyboard.press('Alt+h');
  const help = main.locator('.menubar .popup.open');
  await help.waitFor();
  assert.equal(await help.locator('> span').innerText(), 'Help');
  await page.keyboard.press('ArrowDown');
  assert.equal(await help.locator('.item.highlight').innerText(), 'About');
  await shoot(page, 'keyboard-menu.png');
  await page.keyboard.press('Enter');
  const about = windowByCaption(page, 'Zimlo 2.0 - Who to blame!');
  await about.locator('input[type=submit][value=OK]').waitFor();
  await until(async () => (await focused(page)).value === 'OK', 'the OK button to have the focus');
  await page.keyboard.press('Escape');
  await about.waitFor({ state: 'detached' });
  // Alt+F, then right and right again: the Help menu; Escape closes it.
  await page.keyboard.press('Alt+f');
  assert.equal(await main.locator('.menubar .popup.open > span').innerText(), 'File');
  await page.keyboard.press('ArrowRight');
  assert.equal(await main.locator('.menubar .popup.open > span').innerText(), 'Config');
  await page.keyboard.press('ArrowRight');
  assert.equal(await main.locator('.menubar .popup.open > span').innerText(), 'Help');
  await page.keyboard.press('Escape');
  assert.equal(await main.locator('.menubar .popup.open').count(), 0);
  // Alt+H and Enter: the help window, its Close focused; Escape closes it.
  await page.keyboard.press('Alt+h');
  await page.keyboard.press('Enter');
  const helpWindow = windowByCaption(page, 'Zimlo 2.0 - Help');
  await helpWindow.waitFor();
  await until(async () => (await focused(page)).id === '4012', 'Close to have the focus');
  await page.keyboard.press('Escape');
  await helpWindow.waitFor({ state: 'detached' });
  // Alt+C and the item's letter: the IP page.
  await page.keyboard.press('Alt+c');
  await page.keyboard.press('c');
  await main.locator('.ipfield').waitFor();
  await tabTo(page, (f) => f.href === 'ipBack', 'the IP page Back');
  await page.keyboard.press('Enter');
  await view.locator('a[href=cmdCompressDOL]').waitFor();

  console.log('step: compress job');
  // A compress job from the keyboard: the chooser takes the focus, Home and Shift+Down choose
  // the two DOLs, Enter opens.
  await tabTo(page, (f) => f.href === 'cmdCompressDOL', 'Compress DOL');
  await page.keyboard.press('Enter');
  const title = 'Select DOL to compress ...';
  const chooser = windowByCaption(page, title);
  await chooser.locator('.chooser .entry[data-name="one.dol"]').waitFor();
  await until(async () => (await focused(page)).className.includes('list'), 'the list to have the focus');
  await page.keyboard.press('End');
  await page.keyboard.press('Home');
  await page.keyboard.press('Shift+ArrowDown');
  assert.deepEqual(await chooser.locator('.chooser .entry.selected').evaluateAll((r) => r.map((e) => e.dataset.name)), ['one.dol', 'two.dol']);
  assert.equal(await chooser.locator('.chooser input.text').inputValue(), '"one.dol" "two.dol"');
  await shoot(page, 'keyboard-chooser.png');
  await page.keyboard.press('Enter');
  await chooser.waitFor({ state: 'detached' });
  await statusPanel(page).getByText('Compressed 2 files').waitFor({ timeout: 30000 });
  await until(async () => (await testHook(page, zimlo.token, { action: 'state' })).appIdle === 1, 'the batch to end');
  for (const name of ['one', 'two']) assert.ok(fs.existsSync(path.join(zimlo.cwd, name + '-kVX.dol')), name);
  await tabTo(page, (f) => f.href === 'ciback', 'Back');
  await page.keyboard.press('Enter');
  await view.locator('a[href=cmdCompressDOL]').waitFor();

  console.log('step: failed file');
  // A file that fails: its error window has the focus on OK, and Enter confirms it.
  await tabTo(page, (f) => f.href === 'cmdCompressDOL', 'Compress DOL');
  await page.keyboard.press('Enter');
  await chooser.locator('.chooser .entry[data-name="zz-bad.dol"]').waitFor();
  await until(async () => (await focused(page)).className.includes('list'), 'the list to have the focus');
  await page.keyboard.press('End');
  await page.keyboard.press('Enter');
  const error = windowByCaption(page, 'Zimlo 2.0 - ERROR');
  await error.locator('input[type=submit][value=OK]').waitFor();
  await until(async () => (await focused(page)).window === 'Zimlo 2.0 - ERROR', 'the error window to have the focus');
  await shoot(page, 'keyboard-error.png');
  await page.keyboard.press('Enter');
  await error.waitFor({ state: 'detached' });
  await statusPanel(page).getByText('No files compressed').waitFor();
  console.log('step: escape');
  // Escape in the chooser cancels it.
  await until(async () => (await testHook(page, zimlo.token, { action: 'state' })).appIdle === 1, 'the batch to end');
  await tabTo(page, (f) => f.href === 'ciback', 'Back');
  await page.keyboard.press('Enter');
  await tabTo(page, (f) => f.href === 'cmdSendDOL', 'Send DOL');
  await page.keyboard.press('Enter');
  const send = windowByCaption(page, 'Select DOL to send ...');
  await send.waitFor();
  await until(async () => (await focused(page)).className.includes('list'), 'the list to have the focus');
  await page.keyboard.press('Escape');
  await send.waitFor({ state: 'detached' });
  assert.equal((await testHook(page, zimlo.token, { action: 'state' })).page, 4000);
});
