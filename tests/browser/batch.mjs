// A batch as the user follows it: the IP page visited while the batch runs loses no line of it;
// each error window names its file; the panel keeps a line per failed file, breaks lines only at
// spaces or '/', shows its newest line, and says so when nothing was written; the page says when
// the batch is done, and Back and Quit look usable only then. A picture too wide for the screen
// gets a hint about Image Resize.
//   node batch.mjs <zimlo> <artifacts> <zimlo-cli> <sample DOL>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { run, windowByCaption, menu, shoot, testHook, until, choose, statusPanel, mainView } from './harness.mjs';

const sample = process.argv[5];

// A 24-bit BMP of the size, all grey.
function bmp(width, height) {
  const row = Math.ceil((width * 3) / 4) * 4;
  const data = Buffer.alloc(54 + row * height, 0x80);
  data.write('BM', 0, 'ascii');
  data.writeUInt32LE(data.length, 2);
  data.writeUInt32LE(54, 10);
  data.writeUInt32LE(40, 14);
  data.writeInt32LE(width, 18);
  data.writeInt32LE(height, 22);
  data.writeUInt16LE(1, 26);
  data.writeUInt16LE(24, 28);
  data.writeUInt32LE(0, 30);
  data.writeUInt32LE(row * height, 34);
  return data;
}

// Presses OK in each error window as it comes; returns the texts they showed.
async function confirmErrors(page, count, shot) {
  const texts = [];
  const error = windowByCaption(page, 'Zimlo 2.0 - ERROR');
  for (let i = 0; i < count; ++i) {
    await error.locator('input[type=submit][value=OK]').waitFor({ timeout: 20000 });
    // The next file's window may come at once: follow this one by its handle.
    const one = page.locator(`.window[data-handle="${await error.getAttribute('data-handle')}"]`);
    texts.push((await one.locator('.view').innerText()).trim());
    if (i === 0 && shot) await shoot(page, shot);
    await one.locator('input[type=submit][value=OK]').click();
    await one.waitFor({ state: 'detached' });
  }
  return texts;
}

await run(async ({ page, zimlo }) => {
  const games = path.join(zimlo.cwd, 'games');
  fs.mkdirSync(games);
  execFileSync('mkfifo', [path.join(games, 'a-wait.dol')]);
  fs.writeFileSync(path.join(games, 'bad-one.dol'), 'short');
  fs.writeFileSync(path.join(games, 'bad-two.dol'), 'short too');
  fs.copyFileSync(sample, path.join(games, 'good-game.dol'));
  fs.writeFileSync(path.join(games, 'wide.bmp'), bmp(700, 4));

  const main = windowByCaption(page, 'Zimlo 2.0');
  await main.waitFor();
  const view = mainView(page);
  const title = 'Select DOL to compress ...';
  await view.locator('a[href=cmdCompressDOL]').click();
  await choose(page, title, ['games'], ['a-wait.dol', 'bad-one.dol', 'bad-two.dol', 'good-game.dol']);
  const panel = statusPanel(page);
  await panel.waitFor();
  // Running: the page says so, and Back and Quit look not usable.
  await view.locator('img[src*="compress_04.jpg"]').waitFor();
  for (const link of ['ciback', 'cdquit']) {
    assert.equal(await view.locator(`a[href=${link}]`).getAttribute('aria-disabled'), 'true', link);
  }
  await until(() => view.evaluate((v) => Array.from(v.querySelectorAll('img')).every((i) => i.complete && i.naturalWidth > 0)),
    'the compress page pictures');
  await shoot(page, 'batch-running.png');

  // The IP page while the batch runs: the panel is hidden, the batch goes on and ends meanwhile.
  await menu(page, 'Config', 'IP Config');
  await main.locator('.ipfield').waitFor();
  assert.equal(await panel.isVisible(), false, 'the panel is hidden under the IP page');
  fs.writeFileSync(path.join(games, 'a-wait.dol'), 'not a DOL');
  const errors = await confirmErrors(page, 3, 'batch-error-named.png');
  // Each window names its file on a line above the message, which stays as it was.
  assert.deepEqual(errors.map((t) => t.split('\n').map((l) => l.trim()).filter(Boolean).slice(0, 2)),
    [['a-wait.dol', 'Invalid Header Length'], ['bad-one.dol', 'Invalid Header Length'],
     ['bad-two.dol', 'Invalid Header Length']]);
  await until(async () => (await testHook(page, zimlo.token, { action: 'state' })).appIdle === 1, 'the batch to end', 30000);

  // Back from the IP page: the batch's page with every line it wrote.
  await view.locator('a[href=ipBack]').click();
  await panel.waitFor({ state: 'visible' });
  await view.locator('img[src*="compress_done_04.jpg"]').waitFor();
  const text = await panel.innerText();
  for (const line of ['a-wait.dol: Invalid Header Length', 'bad-one.dol: Invalid Header Length',
                      'bad-two.dol: Invalid Header Length', 'Output written to good-game-kVX.dol',
                      'Compressed 1 files', 'Percentage Saved']) {
    assert.ok(text.includes(line), 'the panel keeps: ' + line + '\n' + text);
  }
  assert.ok(text.indexOf('bad-two.dol') < text.indexOf('Output written'), 'in the order they came');
  assert.equal(await view.locator('a[aria-disabled]').count(), 0, 'Back and Quit usable');
  await until(() => view.evaluate((v) => Array.from(v.querySelectorAll('img')).every((i) => i.complete && i.naturalWidth > 0)),
    'the done page pictures');
  // The newest line is in view, and no word is broken over two lines.
  const look = await panel.evaluate((p) => {
    const box = p.getBoundingClientRect();
    const last = p.querySelector('.content').lastElementChild.getBoundingClientRect();
    const broken = Array.from(p.querySelectorAll('.word')).filter((w) => w.getClientRects().length > 1)
      .map((w) => w.textContent);
    return { lastInView: last.bottom <= box.bottom + 1 && last.top >= box.top - 1, broken,
             wide: p.scrollWidth > p.clientWidth };
  });
  assert.deepEqual(look, { lastInView: true, broken: [], wide: false });
  // The panel keeps its place; the skin draws its frame around it.
  const at = await panel.evaluate((p) => [p.offsetLeft, p.offsetTop, p.offsetWidth, p.offsetHeight]);
  assert.deepEqual(at, [170, 130, 240, 64]);
  assert.equal(await view.locator('img[src*="panel_06.jpg"]').count(), 1);
  await shoot(page, 'batch-done.png');

  // A batch in which every file fails says so.
  await view.locator('a[href=ciback]').click();
  await view.locator('a[href=cmdCompressDOL]').click();
  await choose(page, title, [], ['bad-one.dol', 'bad-two.dol']);
  await confirmErrors(page, 2);
  await statusPanel(page).getByText('No files compressed').waitFor();
  assert.match(await statusPanel(page).innerText(), /bad-one\.dol: Invalid Header Length\s+bad-two\.dol: Invalid Header Length\s+No files compressed/);
  await until(() => view.evaluate((v) => Array.from(v.querySelectorAll('img')).every((i) => i.complete && i.naturalWidth > 0)),
    'the done page pictures');
  await shoot(page, 'batch-nothing.png');

  // A picture too wide: the error window adds what Image Resize does.
  await view.locator('a[href=ciback]').click();
  await view.locator('a[href=cmdConvertImage]').click();
  await choose(page, 'Select Image Files to convert ...', [], ['wide.bmp']);
  const [wide] = await confirmErrors(page, 1, 'convert-error-hint.png');
  assert.match(wide, /wide\.bmp\s+Width exceeds screen size\s+Image Resize scales the picture to fit/);
  await statusPanel(page).getByText('No pictures converted').waitFor();
  await view.locator('img[src*="converting_done_04.jpg"]').waitFor();
});
