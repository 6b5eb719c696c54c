// A long job in the status panel: with "Smallest output (slower)" ticked, a DOL of a few MiB is
// coded for a while; the panel shows one line "Compressing <name> ... <n>%" that moves on in
// place, then the job's own lines and the summary, and no progress line is left.
//   node progress.mjs <zimlo> <artifacts> <zimlo-cli> <sample DOL>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { run, windowByCaption, shoot, testHook, until, choose, statusPanel, mainView } from './harness.mjs';

const cli = process.argv[4];

// A DOL with one text section of code-like words: a vocabulary of instruction words picked by
// an LCG, so the image repeats itself as a program does and format 3 codes it best.
function codeLikeDol(size) {
  const header = Buffer.alloc(0x100, 0);
  const body = Buffer.alloc(size);
  let seed = 12345;
  const next = () => { seed = (Math.imul(seed, 1103515245) + 12345) >>> 0; return seed; };
  const words = Array.from({ length: 8192 }, () => next());
  for (let at = 0; at + 4 <= size; at += 4) body.writeUInt32BE(words[(next() >>> 8) % words.length], at);
  header.writeUInt32BE(0x100, 0x00);        // text 0: file offset
  header.writeUInt32BE(0x80003100, 0x48);   // address
  header.writeUInt32BE(size, 0x90);         // size
  header.writeUInt32BE(0x80003100, 0xe0);   // entry
  return Buffer.concat([header, body]);
}

await run(async ({ page, zimlo }) => {
  const input = path.join(zimlo.cwd, 'game.dol');
  fs.writeFileSync(input, codeLikeDol(4 * 1024 * 1024));
  const main = windowByCaption(page, 'Zimlo 2.0');
  await main.waitFor();
  const view = mainView(page);
  await view.locator('input[name=optSmallest]').check();
  await view.locator('a[href=cmdCompressDOL]').click();
  await choose(page, 'Select DOL to compress ...', [], ['game.dol']);
  const panel = statusPanel(page);
  await panel.waitFor();

  // While the job runs: never more than one progress line, its percent only growing; at least
  // two different percents are seen, so the line was redrawn in place.
  const seen = [];
  let shot = false;
  await until(async () => {
    const lines = (await panel.innerText()).split('\n').map((l) => l.trim()).filter(Boolean);
    const progress = lines.filter((l) => l.startsWith('Compressing '));
    assert.ok(progress.length <= 1, 'one progress line: ' + JSON.stringify(lines));
    if (progress.length === 1) {
      const m = progress[0].match(/^Compressing game\.dol \.\.\. (\d+)%$/);
      assert.ok(m, 'the progress line: ' + progress[0]);
      const percent = Number(m[1]);
      assert.ok(percent <= 100);
      if (seen.length === 0 || seen[seen.length - 1] !== percent) seen.push(percent);
      if (!shot && percent > 0) {
        shot = true;
        await shoot(page, 'progress-running.png');
      }
    }
    return lines.some((l) => l.startsWith('Percentage Saved'));
  }, 'the summary', 150000);
  assert.ok(seen.length >= 2, 'the line moved on: ' + JSON.stringify(seen));
  assert.deepEqual(seen, [...seen].sort((a, b) => a - b), 'percents only grow');
  await until(async () => (await testHook(page, zimlo.token, { action: 'state' })).appIdle === 1, 'the batch to end');

  // At the end: the job's lines and the summary, the progress line gone.
  const lines = (await panel.innerText()).split('\n').map((l) => l.trim()).filter(Boolean);
  await shoot(page, 'progress-done.png');
  assert.ok(!lines.some((l) => l.startsWith('Compressing ')), JSON.stringify(lines));
  assert.equal(lines[0], 'Output written to ' + path.join(zimlo.cwd, 'game-kVX.dol'));
  assert.deepEqual(lines.slice(-4).map((l) => l.split(' ').slice(0, 2).join(' ')),
    ['Compressed 1', 'Binary Image', 'Compressed Image', 'Percentage Saved']);
  assert.ok(lines.includes('Binary Image Size 4194304'), JSON.stringify(lines));

  // The box tried format 3, which is the smallest on this image: the same bytes as zimlo-cli
  // with both --best and --lzma, and it checks out.
  const reference = fs.mkdtempSync(path.join(zimlo.cwd, 'ref-'));
  fs.copyFileSync(input, path.join(reference, 'game.dol'));
  execFileSync(cli, ['compress', '-q', '--best', '--lzma', path.join(reference, 'game.dol')]);
  const written = fs.readFileSync(path.join(zimlo.cwd, 'game-kVX.dol'));
  assert.deepEqual(written, fs.readFileSync(path.join(reference, 'game-kVX.dol')));
  assert.match(execFileSync(cli, ['verify', path.join(zimlo.cwd, 'game-kVX.dol'), input]).toString(), /: format 3,/);
});
