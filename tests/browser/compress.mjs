// Compress DOL from the main page: DriveSave OFF ticked, three DOLs chosen in the chooser, the
// compress page with its status panel, links ignored while the batch runs, an error window that
// holds the batch, back and quit.
//   node compress.mjs <zimlo> <artifacts> <zimlo-cli> <sample DOL>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { run, windowByCaption, shoot, testHook, until, choose, statusPanel, mainView, mainPage } from './harness.mjs';

const cli = process.argv[4];
const sample = process.argv[5];

await run(async ({ page, zimlo }) => {
  // The games: two copies of the sample, one with several dots in its name, and a pipe that
  // holds the batch at its first file until the test writes to it.
  const games = path.join(zimlo.cwd, 'games');
  fs.mkdirSync(path.join(games, 'older'), { recursive: true });
  fs.copyFileSync(sample, path.join(games, 'first.dol'));
  fs.copyFileSync(sample, path.join(games, 'my.big.game.dol'));
  fs.writeFileSync(path.join(games, 'notes.txt'), 'not a DOL');
  execFileSync('mkfifo', [path.join(games, 'a-wait.dol')]);

  const main = windowByCaption(page, 'Zimlo 2.0');
  await main.waitFor();
  const view = mainView(page);
  await view.locator('input[name=optDriveSave]').check();
  await view.locator('a[href=cmdCompressDOL]').click();

  const title = 'Select DOL to compress ...';
  const dialog = windowByCaption(page, title);
  await dialog.waitFor();
  // The chooser opens in the start folder, shows folders and DOLs only, with its one filter.
  await dialog.locator('.chooser .entry[data-name="games"]').waitFor();
  assert.deepEqual(await dialog.locator('.chooser .filter option').allInnerTexts(), ['Gamecube DOL Files (*.dol)']);
  assert.ok((await main.getAttribute('class')).includes('disabled'), 'the chooser is modal');
  await dialog.locator('.chooser .entry[data-name="games"]').dblclick();
  await dialog.locator('.chooser .entry[data-name="first.dol"]').waitFor();
  assert.deepEqual(await dialog.locator('.chooser .entry').evaluateAll((rows) => rows.map((r) => r.dataset.name)),
    ['older', 'a-wait.dol', 'first.dol', 'my.big.game.dol']);
  // A name that does not exist is refused with a message; the chooser stays.
  await dialog.locator('.chooser input.text').fill('missing.dol');
  await dialog.locator('.chooser button.open').click();
  await dialog.locator('.chooser .message', { hasText: 'File not found' }).waitFor();
  await shoot(page, 'compress-chooser-not-found.png');
  await dialog.locator('.chooser .message button').click();
  await choose(page, title, [], ['a-wait.dol', 'first.dol', 'my.big.game.dol'], 'compress-chooser.png');

  // The compress page with its empty status panel; the batch waits at the pipe.
  await view.locator('img[src*="compress_04.jpg"]').waitFor();
  const panel = statusPanel(page);
  await panel.waitFor();
  let state = await testHook(page, zimlo.token, { action: 'state' });
  assert.deepEqual([state.page, state.appIdle, state.statusPanel], [4005, 0, true]);
  // Links do nothing while the job runs, and Exit neither; they look not usable. (A dimmed link
  // still takes a real click, which the program ignores.)
  for (const link of ['ciback', 'cdquit']) {
    assert.equal(await view.locator(`a[href=${link}]`).getAttribute('aria-disabled'), 'true', link);
    await view.locator(`a[href=${link}]`).click({ force: true });
  }
  await page.waitForTimeout(300);
  state = await testHook(page, zimlo.token, { action: 'state' });
  assert.deepEqual([state.page, state.appIdle, state.statusPanel], [4005, 0, true]);
  assert.equal(zimlo.child.exitCode, null);
  await until(() => view.evaluate((v) => Array.from(v.querySelectorAll('img')).every((i) => i.complete && i.naturalWidth > 0)),
    'the compress page pictures');
  await shoot(page, 'compress-running.png');

  // The pipe gives a short header: the error window holds the batch until OK, then it goes on.
  fs.writeFileSync(path.join(games, 'a-wait.dol'), 'not a DOL');
  const error = windowByCaption(page, 'Zimlo 2.0 - ERROR');
  await error.locator('.view').getByText('Invalid Header Length').waitFor();
  await page.waitForTimeout(200);
  assert.equal(await panel.innerText(), '', 'the batch waits for OK');
  await shoot(page, 'compress-error.png');
  await error.locator('input[type=submit][value=OK]').click();
  await panel.getByText('Percentage Saved').waitFor({ timeout: 30000 });
  const text = await panel.innerText();
  for (const name of ['first', 'my.big.game']) {
    assert.match(text, new RegExp('Output written to ' + name.replace(/\./g, '\\.') + '-kVX\\.dol'), name);
  }
  assert.doesNotMatch(text, /a-wait-kVX/);
  // The failed file is not counted and adds nothing: the sizes are twice those of one sample.
  const reference = fs.mkdtempSync(path.join(zimlo.cwd, 'ref-'));
  fs.copyFileSync(sample, path.join(reference, 'off.dol'));
  fs.copyFileSync(sample, path.join(reference, 'on.dol'));
  const one = execFileSync(cli, ['compress', '--drivesave-off', path.join(reference, 'off.dol')], { encoding: 'utf8' });
  execFileSync(cli, ['compress', path.join(reference, 'on.dol')]);
  const [, image, packed] = /Binary Image Size (\d+)\s+Compressed Image Size (\d+)/.exec(one).map(Number);
  const saved = (100 - (2 * packed) / (2 * image) * 100).toFixed(2);
  assert.match(text, new RegExp(`Compressed 2 files\\s+Binary Image Size ${2 * image}\\s+` +
    `Compressed Image Size ${2 * packed}\\s+Percentage Saved ${saved}%`));
  await until(async () => (await testHook(page, zimlo.token, { action: 'state' })).appIdle === 1, 'the batch to end');
  await shoot(page, 'compress-done.png');

  // Each output verifies against its input and equals what zimlo-cli makes with DriveSave OFF,
  // which differs from the output with the drive stopped: the no-op is there.
  const off = fs.readFileSync(path.join(reference, 'off-kVX.dol'));
  assert.notDeepEqual(off, fs.readFileSync(path.join(reference, 'on-kVX.dol')));
  assert.equal(fs.existsSync(path.join(games, 'a-wait-kVX.dol')), false);
  for (const name of ['first', 'my.big.game']) {
    const output = path.join(games, name + '-kVX.dol');
    execFileSync(cli, ['verify', output, sample]);
    assert.deepEqual(fs.readFileSync(output), off, name);
  }

  // Back: the panel goes, the main page returns.
  await view.locator('a[href=ciback]').click();
  await view.locator('a[href=cmdCompressDOL]').waitFor();
  state = await testHook(page, zimlo.token, { action: 'state' });
  assert.deepEqual([state.page, state.statusPanel], [4000, false]);
  assert.equal(await panel.count(), 0);

  // Again with one file and no option ticked, then the compress page's quit ends the program.
  await view.locator('a[href=cmdCompressDOL]').click();
  await choose(page, title, [], ['first.dol']);
  await statusPanel(page).getByText('Compressed 1 files').waitFor({ timeout: 30000 });
  await until(async () => (await testHook(page, zimlo.token, { action: 'state' })).appIdle === 1, 'the batch to end');
  execFileSync(cli, ['verify', path.join(games, 'first-kVX.dol'), sample]);
  assert.deepEqual(fs.readFileSync(path.join(games, 'first-kVX.dol')), fs.readFileSync(path.join(reference, 'on-kVX.dol')));
  assert.equal(await mainPage(page, zimlo.token), 4005);
  await view.locator('a[href=cdquit]').click();
  const { code } = await zimlo.exited;
  assert.equal(code, 0);
});
