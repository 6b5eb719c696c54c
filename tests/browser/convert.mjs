// Convert Image from the main page: a PNG and a JPEG become DOLs; a picture wider than the
// screen without Image Resize stops in the error window and the batch goes on after OK; with
// Image Resize it converts; the convert page's quit ends the program.
//   node convert.mjs <zimlo> <artifacts> <zimlo-cli> <sample picture>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { run, windowByCaption, shoot, testHook, until, choose, statusPanel, mainView } from './harness.mjs';

const cli = process.argv[4];
const testcard = process.argv[5];

await run(async ({ page, zimlo }) => {
  const pictures = path.join(zimlo.cwd, 'pictures');
  fs.mkdirSync(pictures);
  fs.copyFileSync(testcard, path.join(pictures, 'testcard.png'));
  execFileSync('convert', ['-size', '320x240', 'gradient:navy-orange', path.join(pictures, 'photo.jpg')]);
  execFileSync('convert', ['-size', '800x400', 'plasma:fractal', '-seed', '7', path.join(pictures, 'big-sky.png')]);
  fs.writeFileSync(path.join(pictures, 'notes.txt'), 'not a picture');
  const idle = async () => (await testHook(page, zimlo.token, { action: 'state' })).appIdle === 1;

  const main = windowByCaption(page, 'Zimlo 2.0');
  await main.waitFor();
  const view = mainView(page);
  await view.locator('a[href=cmdConvertImage]').click();
  const title = 'Select Image Files to convert ...';
  const dialog = windowByCaption(page, title);
  await dialog.waitFor();
  await dialog.locator('.chooser .entry[data-name="pictures"]').dblclick();
  await dialog.locator('.chooser .entry[data-name="photo.jpg"]').waitFor();
  const names = () => dialog.locator('.chooser .entry').evaluateAll((rows) => rows.map((r) => r.dataset.name));
  assert.deepEqual(await names(), ['big-sky.png', 'photo.jpg', 'testcard.png']);
  // The second filter shows every file.
  assert.deepEqual(await dialog.locator('.chooser .filter option').allInnerTexts(), ['Image Files', 'All Files']);
  await dialog.locator('.chooser .filter').selectOption({ index: 1 });
  await dialog.locator('.chooser .entry[data-name="notes.txt"]').waitFor();
  await dialog.locator('.chooser .filter').selectOption({ index: 0 });
  await until(async () => (await names()).length === 3, 'the image filter again');
  await choose(page, title, [], ['big-sky.png', 'photo.jpg', 'testcard.png'], 'convert-chooser.png');

  // The oversized picture comes first: its error holds the batch until OK.
  await view.locator('img[src*="converting_04.jpg"]').waitFor();
  const error = windowByCaption(page, 'Zimlo 2.0 - ERROR');
  await error.locator('.view').getByText('Width exceeds screen size').waitFor({ timeout: 20000 });
  await until(() => view.evaluate((v) => Array.from(v.querySelectorAll('img')).every((i) => i.complete && i.naturalWidth > 0)),
    'the convert page pictures');
  await shoot(page, 'convert-error.png');
  await view.locator('a[href=ciback]').click({ force: true });  // refused: the window is disabled
  assert.equal(await statusPanel(page).innerText(), '');
  assert.equal(await idle(), false);
  await error.locator('input[type=submit][value=OK]').click();

  const panel = statusPanel(page);
  await panel.getByText('Percentage Saved').waitFor({ timeout: 30000 });
  const text = await panel.innerText();
  assert.match(text, /Output written to photo\.jpg-kVX\.dol/);
  assert.match(text, /Output written to testcard\.png-kVX\.dol/);
  assert.match(text, /Compressed 2 files/);
  await until(idle, 'the batch to end');
  await shoot(page, 'convert-done.png');
  assert.equal(fs.existsSync(path.join(pictures, 'big-sky.png-kVX.dol')), false);
  // The outputs are what zimlo-cli makes of the same pictures, and they check out.
  const reference = fs.mkdtempSync(path.join(zimlo.cwd, 'ref-'));
  for (const name of ['photo.jpg', 'testcard.png', 'big-sky.png']) {
    fs.copyFileSync(path.join(pictures, name), path.join(reference, name));
  }
  execFileSync(cli, ['picture', path.join(reference, 'photo.jpg'), path.join(reference, 'testcard.png')]);
  for (const name of ['photo.jpg', 'testcard.png']) {
    const output = path.join(pictures, name + '-kVX.dol');
    execFileSync(cli, ['verify', output]);
    assert.deepEqual(fs.readFileSync(output), fs.readFileSync(path.join(reference, name + '-kVX.dol')), name);
  }

  // Back, then the big picture again with Image Resize ticked.
  await view.locator('a[href=ciback]').click();
  await view.locator('a[href=cmdConvertImage]').waitFor();
  await view.locator('input[name=optResize]').check();
  await view.locator('a[href=cmdConvertImage]').click();
  await choose(page, title, [], ['big-sky.png']);
  await statusPanel(page).getByText('Compressed 1 files').waitFor({ timeout: 30000 });
  await until(idle, 'the batch to end');
  execFileSync(cli, ['picture', '--resize', path.join(reference, 'big-sky.png')]);
  const resized = path.join(pictures, 'big-sky.png-kVX.dol');
  execFileSync(cli, ['verify', resized]);
  assert.deepEqual(fs.readFileSync(resized), fs.readFileSync(path.join(reference, 'big-sky.png-kVX.dol')));
  await shoot(page, 'convert-resized.png');

  await view.locator('a[href=ciquit]').click();
  const { code } = await zimlo.exited;
  assert.equal(code, 0);
});
