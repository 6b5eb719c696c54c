// The main page's "Smallest output (slower)" box: ticked, it makes the compress job write what
// zimlo-cli compress --best --lzma writes (smaller than the default output); it is kept in Zimlo.ini
// and the main page shows it ticked again, after Back and after a reload.
//   node smallest.mjs <zimlo> <artifacts> <zimlo-cli> <sample DOL>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { run, windowByCaption, shoot, testHook, until, choose, statusPanel, mainView } from './harness.mjs';

const cli = process.argv[4];
const sample = process.argv[5];

await run(async ({ page, zimlo }) => {
  fs.copyFileSync(sample, path.join(zimlo.cwd, 'game.dol'));
  const main = windowByCaption(page, 'Zimlo 2.0');
  await main.waitFor();
  const view = mainView(page);
  const box = view.locator('input[name=optSmallest]');
  assert.equal(await box.isChecked(), false);
  await view.getByText('Smallest output (slower)').waitFor();
  await box.check();
  await shoot(page, 'smallest-main.png');
  await view.locator('a[href=cmdCompressDOL]').click();
  await choose(page, 'Select DOL to compress ...', [], ['game.dol']);
  await statusPanel(page).getByText('Percentage Saved').waitFor({ timeout: 30000 });
  await until(async () => (await testHook(page, zimlo.token, { action: 'state' })).appIdle === 1, 'the batch to end');

  // The same bytes as zimlo-cli --best --lzma, smaller than without the box.
  const reference = fs.mkdtempSync(path.join(zimlo.cwd, 'ref-'));
  fs.copyFileSync(sample, path.join(reference, 'best.dol'));
  fs.copyFileSync(sample, path.join(reference, 'normal.dol'));
  execFileSync(cli, ['compress', '--best', '--lzma', path.join(reference, 'best.dol')]);
  execFileSync(cli, ['compress', path.join(reference, 'normal.dol')]);
  const written = fs.readFileSync(path.join(zimlo.cwd, 'game-kVX.dol'));
  assert.deepEqual(written, fs.readFileSync(path.join(reference, 'best-kVX.dol')));
  assert.ok(written.length < fs.readFileSync(path.join(reference, 'normal-kVX.dol')).length);
  execFileSync(cli, ['verify', path.join(zimlo.cwd, 'game-kVX.dol'), sample]);
  assert.match(fs.readFileSync(path.join(zimlo.cwd, 'Zimlo.ini'), 'utf8'), /\[OPTIONS\]\nSmallest=1\n/);

  // Back, and a reload: the box is ticked from the settings file; the other boxes are clear.
  await view.locator('a[href=ciback]').click();
  await view.locator('a[href=cmdCompressDOL]').waitFor();
  await mainView(page).locator('input[name=optSmallest]:checked').waitFor();
  await page.reload();
  await mainView(page).locator('input[name=optSmallest]:checked').waitFor();
  assert.deepEqual(await mainView(page).locator('input[type=checkbox]').evaluateAll((all) => all.map((b) => b.checked)),
    [false, false, false, false, true]);
});
