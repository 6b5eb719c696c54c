// zimlo as installed (no test hooks), started as a user starts it: it opens the browser on a
// forwarding page of its own (mode 0600, in the runtime folder) and no process it starts has
// the token on its command line, the picture decoder included (a picture that is a named pipe
// holds the decoder while its command line is read). Pictures that crash the picture library
// end in the error window; the page stays up and the next picture is converted.
//   node startup.mjs <zimlo> <artifacts> <folder of the hostile pictures>
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startZimlo, launchBrowser, windowByCaption, shoot, until, choose, statusPanel, mainView } from './harness.mjs';

const hostile = process.argv[4];

// The processes below pid, as pid -> parent, read from /proc.
function descendants(root) {
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* ended meanwhile */ }
  }
  const found = [];
  let frontier = [root];
  while (frontier.length) {
    const next = [];
    for (const [pid, parent] of parents) if (frontier.includes(parent)) next.push(pid);
    found.push(...next);
    frontier = next;
  }
  return found;
}

function commandLine(pid) {
  try { return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter((a) => a).join(' '); } catch { return null; }
}

// Every process zimlo has started (and zimlo itself): none has the token on its command line.
function checkCommandLines(zimlo, token) {
  const lines = [zimlo.child.pid, ...descendants(zimlo.child.pid)].map((pid) => [pid, commandLine(pid)]);
  for (const [pid, line] of lines) {
    if (line !== null) assert.ok(!line.includes(token), `process ${pid} has the token: ${line}`);
  }
  return lines.filter(([, line]) => line !== null);
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'zimlo-startup-'));
const runtime = fs.mkdtempSync(path.join(work, 'runtime-'));
fs.chmodSync(runtime, 0o700);
const bin = path.join(work, 'bin');
fs.mkdirSync(bin);
const log = path.join(work, 'xdg-open.log');
const release = path.join(work, 'release');
// A browser opener that notes what it was given, then stays until the test lets it go (at most
// a minute), so that its command line can be read.
fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh
printf '%s\\n' "$@" >"${log}.part" && mv "${log}.part" "${log}"
i=0
while [ ! -e "${release}" ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
`, { mode: 0o755 });

let zimlo = null;
let context = null;
try {
  zimlo = await startZimlo({ PATH: bin + ':' + process.env.PATH, XDG_RUNTIME_DIR: runtime,
                             ZIMLO_NO_BROWSER: '', ZIMLO_TEST_HOOKS: '' });
  const token = zimlo.token;
  await until(() => fs.existsSync(log), 'xdg-open to be run', 10000);
  const given = fs.readFileSync(log, 'utf8').trim().split('\n');
  assert.equal(given.length, 1);
  const launch = given[0];
  assert.ok(!launch.includes(token), 'the token on the opener\'s command line');
  assert.equal(path.dirname(launch), runtime);
  assert.equal(fs.statSync(launch).mode & 0o777, 0o600);
  assert.ok(fs.readFileSync(launch, 'utf8').includes(zimlo.address), 'the page forwards to the address');
  const opener = checkCommandLines(zimlo, token).find(([, line]) => line.includes('xdg-open'));
  assert.ok(opener, 'xdg-open among the processes zimlo started');

  // The forwarding page brings the browser to the desktop.
  context = await launchBrowser();
  const page = context.pages()[0] || await context.newPage();
  page.on('pageerror', (e) => { throw new Error('page error: ' + e.message); });
  await page.goto('file://' + launch);
  const main = windowByCaption(page, 'Zimlo 2.0');
  await main.waitFor({ timeout: 20000 });
  assert.ok(page.url().startsWith('http://127.0.0.1:'), page.url());
  fs.writeFileSync(release, '');

  const pictures = path.join(zimlo.cwd, 'pictures');
  fs.mkdirSync(pictures);
  execFileSync('mkfifo', [path.join(pictures, 'wait.png')]);
  fs.copyFileSync(path.join(hostile, 'crash.png'), path.join(pictures, 'crash.png'));
  fs.copyFileSync(path.join(hostile, 'wide.gif'), path.join(pictures, 'wide.gif'));
  execFileSync('convert', ['-size', '64x48', 'gradient:navy-orange', 'BMP3:' + path.join(pictures, 'photo.bmp')]);

  const view = mainView(page);
  const title = 'Select Image Files to convert ...';
  const error = windowByCaption(page, 'Zimlo 2.0 - ERROR');
  const convert = async (folders, names) => {
    await view.locator('a[href=cmdConvertImage]').click();
    await choose(page, title, folders, names);
    await view.locator('img[src*="converting_04.jpg"]').waitFor();
  };
  const confirmError = async (text) => {
    await error.locator('.view').getByText(text).waitFor({ timeout: 30000 });
    await error.locator('input[type=submit][value=OK]').click();
    await error.waitFor({ state: 'detached' });
  };
  const back = async () => {
    await view.locator('a[href=ciback]').click();
    await view.locator('a[href=cmdConvertImage]').waitFor();
  };

  // The decoder waits on the pipe: it is a child of zimlo, and its command line has no token.
  await convert(['pictures'], ['wait.png']);
  let decoder = null;
  await until(() => {
    decoder = checkCommandLines(zimlo, token).find(([pid, line]) => pid !== zimlo.child.pid &&
      line === commandLine(zimlo.child.pid));
    return decoder;
  }, 'the decoding child', 10000);
  // Opening the pipe lets the decoder go on; it may give up on the unseekable file before the
  // bytes are written, so a broken pipe is fine.
  try {
    fs.writeFileSync(path.join(pictures, 'wait.png'), 'not a picture');
  } catch (e) {
    if (e.code !== 'EPIPE') throw e;
  }
  await confirmError('Unable to load image');
  await back();

  // Pictures that take the picture library down: the error window, then the next picture.
  await convert([], ['crash.png', 'photo.bmp']);
  await shoot(page, 'startup-crash-error.png');
  await confirmError('Unable to load image');
  await statusPanel(page).getByText('Compressed 1 files').waitFor({ timeout: 30000 });
  assert.match(await statusPanel(page).innerText(), /Output written to photo\.bmp-kVX\.dol/);
  assert.equal(fs.existsSync(path.join(pictures, 'crash.png-kVX.dol')), false);
  await back();
  await view.locator('input[name=optResize]').check();
  await convert([], ['wide.gif', 'photo.bmp']);
  await confirmError('Unable to load image');
  await statusPanel(page).getByText('Compressed 1 files').waitFor({ timeout: 30000 });
  assert.equal(zimlo.child.exitCode, null, 'zimlo is still running');
  await shoot(page, 'startup-after-crashes.png');

  await view.locator('a[href=ciquit]').click();
  const { code } = await zimlo.exited;
  assert.equal(code, 0);
  assert.equal(fs.existsSync(launch), false, 'the forwarding page is removed at the end');
  console.log('passed');
} catch (e) {
  console.error(e);
  process.exitCode = 1;
} finally {
  fs.writeFileSync(release, '');
  if (context) await context.close();
  if (zimlo && zimlo.child.exitCode === null) zimlo.child.kill('SIGTERM');
}
