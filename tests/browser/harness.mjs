// Starts the real zimlo binary and Debian's Chromium for one browser test.
//   node <test>.mjs <path of zimlo> <artifacts folder>
import { chromium } from 'playwright-core';
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export const zimloPath = process.argv[2];
export const artifacts = process.argv[3] || path.join(os.tmpdir(), 'zimlo-artifacts');
fs.mkdirSync(artifacts, { recursive: true });

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// zimlo in a fresh folder, without a browser of its own, with the test hooks on; env adds to
// its environment.
export async function startZimlo(env = {}) {
  const port = await freePort();
  const cwd = fs.mkdtempSync(path.join(os.tmpdir(), 'zimlo-run-'));
  const child = spawn(zimloPath, [], {
    cwd,
    env: { ...process.env, ZIMLO_NO_BROWSER: '1', ZIMLO_PORT: String(port), ZIMLO_TEST_HOOKS: '1', ...env },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  let out = '';
  const address = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('zimlo printed no address: ' + out)), 10000);
    child.stdout.on('data', (data) => {
      out += data;
      const match = /running at (http:\/\/127\.0\.0\.1:\d+\/\?t=[0-9a-f]+)\n/.exec(out);
      if (match) { clearTimeout(timer); resolve(match[1]); }
    });
    child.once('exit', () => reject(new Error('zimlo ended early: ' + out)));
  });
  if (!address.includes(':' + port + '/')) throw new Error('zimlo ignored ZIMLO_PORT: ' + address);
  return { child, address, exited, cwd, port, output: () => out, token: new URL(address).searchParams.get('t') };
}

export async function launchBrowser(deviceScaleFactor = 1) {
  const executablePath = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'zimlo-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath,
    headless: true,
    viewport: { width: 760, height: 480 },
    deviceScaleFactor,
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  return context;
}

export function windowByCaption(page, caption) {
  return page.locator(`.window[data-caption="${caption}"]`);
}

export async function menu(page, popup, item) {
  const main = windowByCaption(page, 'Zimlo 2.0');
  await main.locator('.menubar .popup', { hasText: popup }).click();
  await main.locator('.menubar .popup.open .item', { hasText: item }).click();
}

const sessions = new WeakMap();

// Saves name.png as the page shows it, and name@2x.png as a screen with twice the pixels shows
// it (the target may be a page or a locator); on a page at 2x already both are at 2x.
export async function shoot(target, name) {
  const file = path.join(artifacts, name);
  await target.screenshot({ path: file });
  console.log('screenshot ' + file);
  const page = typeof target.page === 'function' ? target.page() : target;
  const size = page.viewportSize();
  // One session per page, kept: when a session goes, the screen it set goes with it, and the
  // page would be left at 1x.
  if (!sessions.has(page)) sessions.set(page, await page.context().newCDPSession(page));
  const cdp = sessions.get(page);
  const own = await page.evaluate(() => window.devicePixelRatio);
  try {
    await cdp.send('Emulation.setDeviceMetricsOverride',
      { width: size.width, height: size.height, deviceScaleFactor: 2, mobile: false });
    await page.waitForFunction(() => Array.from(document.images).every((i) => i.complete), null, { timeout: 5000 })
      .catch(() => {});
    const double = file.replace(/\.png$/, '@2x.png');
    const params = { format: 'png' };
    if (target !== page) {
      const box = await target.boundingBox();
      params.clip = { x: box.x, y: box.y, width: box.width, height: box.height, scale: 1 };
    }
    const { data } = await cdp.send('Page.captureScreenshot', params);
    fs.writeFileSync(double, Buffer.from(data, 'base64'));
    console.log('screenshot ' + double);
  } finally {
    // Back to the page's own screen, as the test set it up.
    await cdp.send('Emulation.setDeviceMetricsOverride',
      { width: size.width, height: size.height, deviceScaleFactor: own, mobile: false });
  }
}

export async function testHook(page, token, body) {
  return page.evaluate(async ([t, b]) => {
    const response = await fetch('api/test', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Zimlo-Token': t },
      body: JSON.stringify(b),
    });
    return response.json();
  }, [token, body]);
}

export async function until(check, what, timeout = 5000) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Runs the test body; a failure ends zimlo and the browser and fails the process.
// options.env adds to zimlo's environment; options.scale gives the screen's pixels per CSS pixel.
export async function run(body, options = {}) {
  let zimlo = null;
  let context = null;
  try {
    zimlo = await startZimlo(options.env || {});
    context = await launchBrowser(options.scale || 1);
    const page = context.pages()[0] || await context.newPage();
    page.on('pageerror', (e) => { throw new Error('page error: ' + e.message); });
    await page.goto(zimlo.address);
    await body({ page, context, zimlo });
    console.log('passed');
  } catch (e) {
    console.error(e);
    process.exitCode = 1;
  } finally {
    if (context) await context.close();
    if (zimlo && zimlo.child.exitCode === null) zimlo.child.kill('SIGTERM');
  }
}

// The open-file chooser with the title; opens each folder of folders in turn, then highlights
// the names (Ctrl+click for the second and later ones) and presses Open.
export async function choose(page, title, folders, names, shot) {
  const dialog = windowByCaption(page, title);
  await dialog.waitFor();
  const list = dialog.locator('.chooser .list');
  for (const folder of folders) {
    await list.locator('.entry.is-folder', { hasText: folder }).first().dblclick();
    await dialog.locator('.chooser .folder', { hasText: '/' + folder }).waitFor();
  }
  for (const [i, name] of names.entries()) {
    const entry = list.locator(`.entry[data-name="${name}"]`);
    await entry.click({ modifiers: i ? ['Control'] : [] });
  }
  if (shot) await shoot(page, shot);
  await dialog.locator('.chooser button.open').click();
  await dialog.waitFor({ state: 'detached' });
}

// The text of the status panel of the main view.
export function statusPanel(page) {
  return windowByCaption(page, 'Zimlo 2.0').locator('.view[data-id="3024"]');
}

export function mainView(page) {
  return windowByCaption(page, 'Zimlo 2.0').locator('.view[data-id="3000"]');
}

// The page number the main view shows, from the program's own state.
export async function mainPage(page, token) {
  return (await testHook(page, token, { action: 'state' })).page;
}
