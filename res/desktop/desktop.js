// Draws the program's windows and sends the user's actions back. The program owns every bit of
// state; this page only shows what the change stream says and reports clicks, ticks and edits.
'use strict';

const token = document.body.dataset.token;
const desktop = document.getElementById('desktop');
const tip = document.getElementById('tip');
const records = new Map();  // handle -> { state, outer, client, ... }
const CAPTION = 18;
const MENU = 19;
const FRAME = 4;  // border + padding on each side

function withToken(path) {
  return path + (path.includes('?') ? '&' : '?') + 't=' + encodeURIComponent(token);
}
function resourceUrl(name) { return withToken('res/' + encodeURIComponent(name)); }

// User actions go out one after another, in the order they were made: an edit always reaches the
// program before the click that follows it. The promise says whether the program took the action;
// a refused one (a disabled window, a job that holds the page) must bring the page back to the
// program's state.
let inputChain = Promise.resolve();
function sendInput(handle, event) {
  event.window = handle;
  const body = JSON.stringify(event);
  const sent = inputChain.then(() => fetch('api/input', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Zimlo-Token': token },
    body,
  }).then((response) => response.ok, () => { checkAlive(); return false; }));
  inputChain = sent.then(() => {});
  return sent;
}

// "&File" -> F underlined, built without markup.
function mnemonicText(element, text) {
  element.replaceChildren();
  for (let i = 0; i < text.length; ++i) {
    if (text[i] === '&' && i + 1 < text.length) {
      ++i;
      if (text[i] === '&') { element.append('&'); continue; }
      const u = document.createElement('u');
      u.textContent = text[i];
      element.append(u);
    } else {
      element.append(text[i]);
    }
  }
}

// ---- HTML faces ----

const dropTags = new Set(['SCRIPT', 'STYLE', 'IFRAME', 'OBJECT', 'EMBED', 'LINK', 'META', 'BASE',
                          'FRAME', 'FRAMESET', 'SVG', 'MATH', 'TEMPLATE']);

function resourceReference(value) {
  return /^RES:/i.test(value) ? resourceUrl(value.slice(4)) : null;
}

// Every skin picture is drawn twice: name.jpg, and name_2x.jpg at twice the size for screens
// with twice the pixels; the browser picks.
function doubleReference(value) {
  const m = /^RES:([A-Za-z0-9_-]+)\.jpg$/i.exec(value);
  return m ? resourceUrl(m[1] + '_2x.jpg') : null;
}
function backgroundFor(value) {
  const one = resourceReference(value);
  const two = doubleReference(value);
  if (!one) return '';
  return two ? `image-set(url("${one}") 1x, url("${two}") 2x)` : `url("${one}")`;
}

// Pictures only from the program's resources; no scripts, no event attributes.
function cleanTree(root) {
  for (const el of Array.from(root.querySelectorAll('*'))) {
    if (dropTags.has(el.tagName)) { el.remove(); continue; }
    let double = null;
    for (const attr of Array.from(el.attributes)) {
      const name = attr.name.toLowerCase();
      if (name.startsWith('on') || name === 'style' && /url\s*\(/i.test(attr.value)) {
        el.removeAttribute(attr.name);
      } else if (name === 'src' || name === 'background') {
        const value = attr.value;  // the attribute object follows the change below
        const url = resourceReference(value);
        if (url) el.setAttribute(attr.name, url); else el.removeAttribute(attr.name);
        if (url && name === 'src' && el.tagName === 'IMG') double = doubleReference(value);
        if (url && name === 'background' && el.tagName !== 'BODY') el.style.backgroundImage = backgroundFor(value);
      } else if (name === 'action' || name === 'formaction' || name === 'srcset') {
        el.removeAttribute(attr.name);
      }
    }
    if (double) el.setAttribute('srcset', double + ' 2x');
  }
}

// Link titles may carry <B> and <BR>; everything else in them shows as text.
function showTip(title, x, y) {
  tip.replaceChildren();
  const parts = title.split(/(<\/?b>|<br\s*\/?>)/i);
  let bold = false;
  for (const part of parts) {
    if (/^<b>$/i.test(part)) { bold = true; continue; }
    if (/^<\/b>$/i.test(part)) { bold = false; continue; }
    if (/^<br\s*\/?>$/i.test(part)) { tip.append(document.createElement('br')); continue; }
    if (!part) continue;
    if (bold) { const b = document.createElement('b'); b.textContent = part; tip.append(b); }
    else tip.append(part);
  }
  tip.style.left = (x + 14) + 'px';
  tip.style.top = (y + 18) + 'px';
  tip.hidden = false;
}

function formInputs(form) {
  return Array.from(form.elements).filter((el) => el.tagName === 'INPUT');
}

// Status lines break only at spaces and after '/': a file name such as first-kVX.dol stays whole,
// a long path may break between its folders.
function keepWordsWhole(root) {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const texts = [];
  while (walker.nextNode()) texts.push(walker.currentNode);
  for (const text of texts) {
    const parts = text.data.split(/(\s+)/);
    if (parts.length === 1 && !/[-/]/.test(text.data)) continue;
    const pieces = [];
    for (const part of parts) {
      if (part === '') continue;
      if (/^\s+$/.test(part)) { pieces.push(document.createTextNode(part)); continue; }
      const word = document.createElement('span');
      word.className = 'word';
      part.split('/').forEach((bit, i) => {
        if (i) { word.append('/'); word.append(document.createElement('wbr')); }
        if (bit) word.append(bit);
      });
      pieces.push(word);
    }
    text.replaceWith(...pieces);
  }
}

function renderView(record) {
  const face = record.state.face;
  const view = record.client;
  const doc = new DOMParser().parseFromString(face.html || '', 'text/html');
  cleanTree(doc.documentElement);
  const body = doc.body;
  view.style.backgroundImage = '';
  view.style.backgroundColor = '';
  view.style.color = '';
  const bg = body.getAttribute('background');
  if (bg) {
    const double = /^res\/[A-Za-z0-9_-]+\.jpg\?/.test(bg) ? bg.replace('.jpg?', '_2x.jpg?') : null;
    view.style.backgroundImage = double ? `image-set(url("${bg}") 1x, url("${double}") 2x)` : 'url("' + bg + '")';
  }
  const bgcolor = body.getAttribute('bgcolor');
  if (bgcolor && /^#?[0-9a-z]+$/i.test(bgcolor)) view.style.backgroundColor = bgcolor;
  const text = body.getAttribute('text');
  if (text && /^#?[0-9a-z]+$/i.test(text)) view.style.color = text;
  const margin = body.hasAttribute('leftmargin') || body.hasAttribute('marginwidth') ? '0' : '8px';
  view.style.padding = margin === '0' ? '0' : '4px';
  const inner = document.createElement('div');
  inner.className = 'content';
  inner.append(...Array.from(body.childNodes).map((n) => document.importNode(n, true)));
  // Child windows (a status panel, a progress bar) lie over the content and stay.
  const old = view.querySelector(':scope > .content');
  if (old) old.replaceWith(inner); else view.prepend(inner);
  if (record.state.id === 3024) keepWordsWhole(inner);
  // A picture alone in a table cell fills it exactly, as sliced pages expect.
  for (const img of inner.querySelectorAll('td img')) {
    const cell = img.closest('td');
    if (cell.querySelectorAll('img').length === 1 && cell.textContent.trim() === '') {
      img.style.display = 'block';
    }
  }

  for (const a of inner.querySelectorAll('a')) {
    const title = a.getAttribute('title');
    a.removeAttribute('title');
    a.addEventListener('click', (e) => {
      e.preventDefault();
      tip.hidden = true;
      if (a.hasAttribute('href')) sendInput(record.handle, { type: 'link', href: a.getAttribute('href') });
    });
    if (title) {
      a.addEventListener('mousemove', (e) => showTip(title, e.clientX, e.clientY));
      a.addEventListener('mouseleave', () => { tip.hidden = true; });
    }
  }
  inner.querySelectorAll('form').forEach((form, fi) => {
    const inputs = formInputs(form);
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      const index = e.submitter ? inputs.indexOf(e.submitter) : -1;
      sendInput(record.handle, { type: 'submit', form: fi, submitter: index });
    });
    inputs.forEach((input, ii) => {
      if (input.type === 'checkbox') {
        input.addEventListener('change', () => {
          sendInput(record.handle, { type: 'check', form: fi, input: ii, checked: input.checked })
            .then((taken) => { if (!taken) applyChecks(records.get(record.handle) || record); });
        });
      }
    });
  });
}

function applyChecks(record) {
  const forms = record.client.querySelectorAll('form');
  for (const [fi, ii, checked] of record.state.face.checks || []) {
    const form = forms[fi];
    const input = form && formInputs(form)[ii];
    if (input && input.type === 'checkbox') input.checked = checked;
  }
}

// ---- the open-file chooser ----
// The listing comes from the program; this side keeps only the highlighted entries and what is
// typed in the file name box, and reports the user's steps.

function element(tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  return el;
}

function makeChooser(record) {
  const outer = record.outer;
  outer.classList.add('chooser');
  const send = (event) => sendInput(record.handle, Object.assign({ type: 'chooser' }, event));
  const lookRow = element('div', 'row look');
  const folder = element('div', 'folder');
  const up = element('button', 'button up', 'Up');
  up.type = 'button';
  up.title = 'Up one level';
  up.addEventListener('click', () => send({ action: 'up' }));
  const ids = 'chooser-' + record.handle;
  folder.id = ids + '-folder';
  const lookLabel = element('label', '', 'Look in:');
  lookLabel.id = ids + '-look';
  folder.setAttribute('aria-labelledby', lookLabel.id);
  lookRow.append(lookLabel, folder, up);
  const list = element('div', 'list');
  list.tabIndex = 0;
  list.setAttribute('role', 'listbox');
  list.setAttribute('aria-label', 'Files and folders');
  list.addEventListener('keydown', (e) => chooserKey(record, e));
  const nameRow = element('div', 'row name');
  const name = element('input', 'text');
  name.type = 'text';
  name.spellcheck = false;
  const open = element('button', 'button open', 'Open');
  open.type = 'button';
  name.id = ids + '-name';
  const nameLabel = element('label', '', 'File name:');
  nameLabel.htmlFor = name.id;
  nameRow.append(nameLabel, name, open);
  const typeRow = element('div', 'row type');
  const filter = element('select', 'filter');
  const cancel = element('button', 'button cancel', 'Cancel');
  cancel.type = 'button';
  filter.id = ids + '-type';
  const typeLabel = element('label', '', 'Files of type:');
  typeLabel.htmlFor = filter.id;
  typeRow.append(typeLabel, filter, cancel);
  const message = element('div', 'message');
  message.hidden = true;
  const messageText = element('div', 'text');
  const messageOk = element('button', 'button', 'OK');
  messageOk.type = 'button';
  messageOk.addEventListener('click', () => { message.hidden = true; name.focus(); });
  message.append(messageText, messageOk);
  outer.append(lookRow, list, nameRow, typeRow, message);

  const confirm = () => send({ action: 'open', text: name.value });
  open.addEventListener('click', confirm);
  name.addEventListener('keydown', (e) => { if (e.key === 'Enter') confirm(); });
  cancel.addEventListener('click', () => send({ action: 'cancel' }));
  outer.addEventListener('keydown', (e) => { if (e.key === 'Escape') send({ action: 'cancel' }); });
  filter.addEventListener('change', () => send({ action: 'filter', index: filter.selectedIndex }));
  Object.assign(record, {
    chooser: { folder, list, name, filter, message, messageText, selected: [], anchor: -1, cursor: -1, key: '' },
  });
}

// The list from the keyboard: arrows, Home, End, Page Up and Down move the selection; with Shift
// they stretch it from where it started, with Ctrl they move only the cursor and Ctrl+Space
// ticks the entry under it. Enter opens a folder or confirms the files; Backspace goes up.
function chooserKey(record, e) {
  const c = record.chooser;
  const face = record.state.face;
  const entries = face.entries || [];
  const multiple = !!face.multiple;
  const send = (event) => sendInput(record.handle, Object.assign({ type: 'chooser' }, event));
  if (e.key === 'Enter') {
    e.preventDefault();
    const only = c.selected.length === 1 ? entries[c.selected[0]] : null;
    if (only && only.folder) send({ action: 'enter', name: only.name });
    else send({ action: 'open', text: c.name.value });
    return;
  }
  if (e.key === 'Backspace') { e.preventDefault(); send({ action: 'up' }); return; }
  if (entries.length === 0) return;
  const at = c.cursor;
  const page = Math.max(1, Math.floor(c.list.clientHeight / 17) - 1);
  const last = entries.length - 1;
  let next = null;
  if (e.key === 'ArrowDown') next = at < 0 ? 0 : Math.min(last, at + 1);
  else if (e.key === 'ArrowUp') next = at < 0 ? 0 : Math.max(0, at - 1);
  else if (e.key === 'Home') next = 0;
  else if (e.key === 'End') next = last;
  else if (e.key === 'PageDown') next = Math.min(last, Math.max(0, at) + page);
  else if (e.key === 'PageUp') next = Math.max(0, at - page);
  else if (e.key === ' ' && e.ctrlKey && multiple && at >= 0) {
    e.preventDefault();
    c.selected = c.selected.includes(at) ? c.selected.filter((x) => x !== at) : c.selected.concat([at]);
    c.anchor = at;
    markSelection(record);
    return;
  } else return;
  e.preventDefault();
  c.cursor = next;
  if (multiple && e.shiftKey) {
    const anchor = c.anchor >= 0 ? c.anchor : Math.max(0, at);
    c.anchor = anchor;
    const [a, b] = anchor < next ? [anchor, next] : [next, anchor];
    c.selected = Array.from({ length: b - a + 1 }, (_, k) => a + k);
  } else if (!(multiple && e.ctrlKey)) {
    c.selected = [next];
    c.anchor = next;
  }
  markSelection(record);
  const row = c.list.querySelectorAll('.entry')[next];
  if (row) row.scrollIntoView({ block: 'nearest' });
}

function chooserNames(record) {
  const c = record.chooser;
  const files = c.selected.filter((i) => !record.state.face.entries[i].folder)
    .map((i) => record.state.face.entries[i].name);
  if (files.length === 0) return null;
  return files.length === 1 ? boxName(files[0]) : files.map((n) => '"' + n + '"').join(' ');
}

// One name in the file name box goes in as it stands, unless it would read as a quoted list or
// lose its blanks.
function boxName(name) {
  return /^["\s]|\s$/.test(name) ? '"' + name + '"' : name;
}

function markSelection(record) {
  const c = record.chooser;
  c.list.querySelectorAll('.entry').forEach((row, i) => {
    row.classList.toggle('selected', c.selected.includes(i));
    row.classList.toggle('cursor', i === c.cursor);
    row.setAttribute('aria-selected', c.selected.includes(i) ? 'true' : 'false');
  });
  const names = chooserNames(record);
  if (names !== null) c.name.value = names;
}

function updateChooser(record) {
  const face = record.state.face;
  const c = record.chooser;
  if (!face.entries) return;
  c.folder.textContent = face.folder;
  c.folder.title = face.folder;
  c.folder.scrollLeft = c.folder.scrollWidth;  // the end of a long path is the part that tells
  const key = JSON.stringify([face.folder, face.filter, face.entries]);
  if (key !== c.key) {
    const folderChanged = !c.key || JSON.parse(c.key)[0] !== face.folder;
    c.key = key;
    c.selected = [];
    c.anchor = -1;
    c.cursor = -1;
    if (folderChanged) c.name.value = '';
    c.list.replaceChildren();
    face.entries.forEach((entry, i) => {
      const row = element('div', 'entry' + (entry.folder ? ' is-folder' : ' is-file'));
      row.setAttribute('role', 'option');
      row.setAttribute('aria-selected', 'false');
      row.append(element('span', 'icon'), element('span', 'label', entry.name));
      row.dataset.name = entry.name;
      row.addEventListener('click', (e) => {
        if (face.multiple && (e.ctrlKey || e.metaKey)) {
          c.selected = c.selected.includes(i) ? c.selected.filter((x) => x !== i) : c.selected.concat([i]);
          c.anchor = i;
        } else if (face.multiple && e.shiftKey && c.anchor >= 0) {
          const [a, b] = c.anchor < i ? [c.anchor, i] : [i, c.anchor];
          c.selected = Array.from({ length: b - a + 1 }, (_, k) => a + k);
        } else {
          c.selected = [i];
          c.anchor = i;
        }
        c.cursor = i;
        markSelection(record);
      });
      row.addEventListener('dblclick', () => {
        if (entry.folder) sendInput(record.handle, { type: 'chooser', action: 'enter', name: entry.name });
        else sendInput(record.handle, { type: 'chooser', action: 'open', text: boxName(entry.name) });
      });
      c.list.append(row);
    });
    if (face.entries.length === 0) {
      c.list.append(element('div', 'empty', face.readable ? 'This folder is empty.' : 'This folder cannot be read.'));
    }
    if (face.truncated) c.list.append(element('div', 'empty', 'More entries are not shown.'));
  }
  const labels = face.filters || [];
  if (c.filter.options.length !== labels.length ||
      labels.some((l, i) => c.filter.options[i].textContent !== l)) {
    c.filter.replaceChildren(...labels.map((l) => element('option', '', l)));
  }
  c.filter.selectedIndex = face.filter;
  if (face.message) {
    c.messageText.replaceChildren();
    face.message.split('\n').forEach((line, i) => {
      if (i) c.messageText.append(document.createElement('br'));
      c.messageText.append(line);
    });
    c.message.hidden = false;
  }
}

// ---- windows ----

function makeTopLevel(record) {
  const outer = document.createElement('div');
  outer.className = 'window';
  const caption = document.createElement('div');
  caption.className = 'caption';
  const menubar = document.createElement('div');
  menubar.className = 'menubar';
  const client = document.createElement('div');
  client.className = 'client';
  const cover = document.createElement('div');
  cover.className = 'cover';
  outer.append(caption, menubar, client, cover);
  outer.setAttribute('role', 'dialog');
  caption.addEventListener('mousedown', (e) => startDrag(record, e));
  desktop.append(outer);
  Object.assign(record, { outer, caption, menubar, client, menuKey: '' });
}

function closeMenus() {
  for (const open of document.querySelectorAll('.menubar .popup.open')) open.classList.remove('open');
  for (const lit of document.querySelectorAll('.menubar .item.highlight')) lit.classList.remove('highlight');
}

function openMenu(record, index, highlight) {
  const popups = Array.from(record.menubar.querySelectorAll('.popup'));
  if (!popups.length) return;
  const popup = popups[(index + popups.length) % popups.length];
  closeMenus();
  popup.classList.add('open');
  const items = popup.querySelectorAll('.item');
  if (highlight !== undefined && items.length) items[(highlight + items.length) % items.length].classList.add('highlight');
}

// The letter after '&' in a menu text.
function mnemonicOf(text) {
  const m = /&([^&])/.exec(text);
  return m ? m[1].toLowerCase() : '';
}

// Alt and a popup's letter opens it; in an open menu the arrows move, Enter or an item's letter
// carries the item out, Escape closes.
function menuKey(record, e) {
  const menu = record.state.menu || [];
  if (!menu.length) return false;
  const popups = Array.from(record.menubar.querySelectorAll('.popup'));
  const openIndex = popups.findIndex((p) => p.classList.contains('open'));
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (e.altKey && !e.ctrlKey && !e.metaKey && key.length === 1) {
    const index = menu.findIndex((p) => mnemonicOf(p.text) === key);
    if (index < 0) return false;
    openMenu(record, index, 0);
    return true;
  }
  if (openIndex < 0) return false;
  const popup = popups[openIndex];
  const items = Array.from(popup.querySelectorAll('.item'));
  const lit = items.findIndex((i) => i.classList.contains('highlight'));
  if (key === 'Escape') { closeMenus(); return true; }
  if (key === 'ArrowDown' || key === 'ArrowUp') {
    const next = lit < 0 ? 0 : lit + (key === 'ArrowDown' ? 1 : -1);
    items.forEach((i) => i.classList.remove('highlight'));
    items[(next + items.length) % items.length].classList.add('highlight');
    return true;
  }
  if (key === 'ArrowLeft' || key === 'ArrowRight') {
    openMenu(record, openIndex + (key === 'ArrowRight' ? 1 : -1), 0);
    return true;
  }
  if (key === 'Enter' && lit >= 0) { items[lit].click(); return true; }
  if (key.length === 1) {
    const item = menu[openIndex].items.findIndex((i) => mnemonicOf(i.text) === key);
    if (item >= 0) { items[item].click(); return true; }
  }
  return true;  // an open menu takes the keys
}

function buildMenu(record) {
  const menu = record.state.menu || [];
  const key = JSON.stringify(menu);
  if (key === record.menuKey) return;
  record.menuKey = key;
  record.menubar.replaceChildren();
  record.menubar.style.display = menu.length ? 'flex' : 'none';
  for (const popup of menu) {
    const title = document.createElement('div');
    title.className = 'popup';
    const label = document.createElement('span');
    mnemonicText(label, popup.text);
    const items = document.createElement('div');
    items.className = 'items';
    for (const item of popup.items) {
      const row = document.createElement('div');
      row.className = 'item';
      row.dataset.command = item.command;
      mnemonicText(row, item.text);
      row.setAttribute('role', 'menuitem');
      row.addEventListener('click', (e) => {
        e.stopPropagation();
        closeMenus();
        sendInput(record.handle, { type: 'menu', command: item.command });
      });
      row.addEventListener('mouseenter', () => {
        items.querySelectorAll('.item').forEach((i) => i.classList.toggle('highlight', i === row));
      });
      items.append(row);
    }
    title.append(label, items);
    title.addEventListener('click', (e) => {
      e.stopPropagation();
      const wasOpen = title.classList.contains('open');
      closeMenus();
      if (!wasOpen) title.classList.add('open');
    });
    title.addEventListener('mouseenter', () => {
      if (record.menubar.querySelector('.popup.open') && !title.classList.contains('open')) {
        closeMenus();
        title.classList.add('open');
      }
    });
    record.menubar.append(title);
  }
}
document.addEventListener('click', closeMenus);

function makeControl(record) {
  const s = record.state;
  const outer = document.createElement(s.class === 'Button' ? 'button' : 'div');
  outer.className = 'control';
  record.outer = outer;
  record.client = outer;
  if (s.class === 'QHTM_Window_Class_001') {
    outer.classList.add('view');
    if (s.id === 3024) {
      // The status panel: its lines can be read and scrolled from the keyboard.
      outer.tabIndex = 0;
      outer.setAttribute('role', 'log');
      outer.setAttribute('aria-label', 'Status');
    }
    record.contentVersion = -1;
    record.scroll = -1;
  } else if (s.class === 'Button') {
    outer.classList.add('button');
    outer.type = 'button';
    outer.addEventListener('click', () => sendInput(record.handle, { type: 'click' }));
  } else if (s.class === 'msctls_progress32') {
    outer.classList.add('progress');
    const bar = document.createElement('div');
    bar.className = 'bar';
    outer.append(bar);
    record.bar = bar;
  } else if (s.class === 'ZimloFileChooser') {
    makeChooser(record);
  } else if (s.class === 'SysIPAddress32') {
    makeIpField(record);
  }
}

// ---- the IP address field ----
// Four parts of 0..255. A '.' (or a space) moves to the next part, as does a part that is full
// or cannot grow; the part moved to is selected, so what is typed next replaces it. Backspace in
// an empty part goes back to the part before. A pasted dotted address fills every part.

const IP_PART = /^[0-9]{0,3}$/;

function makeIpField(record) {
  const outer = record.outer;
  outer.classList.add('ipfield');
  outer.setAttribute('role', 'group');
  outer.setAttribute('aria-label', 'IP address');
  record.parts = [];
  record.edited = false;
  record.skipDot = -1;  // the part just moved to: one '.' typed now is taken as already done
  const parts = record.parts;
  const report = () => {
    record.edited = true;
    const values = parts.map((p) => (p.value === '' ? null : Number(p.value)));
    sendInput(record.handle, { type: 'ip', parts: values }).then((taken) => {
      if (!taken) { record.edited = false; updateControl(records.get(record.handle) || record); }
    });
  };
  const clamp = (text) => {
    const digits = text.replace(/[^0-9]/g, '').slice(0, 3);
    return digits !== '' && Number(digits) > 255 ? '255' : digits;
  };
  const selectPart = (i) => { parts[i].focus(); parts[i].select(); };
  const caretTo = (i, at) => { parts[i].focus(); parts[i].setSelectionRange(at, at); };
  // Types one digit into part i at its selection; moves on when the part is done.
  const typeDigit = (i, digit) => {
    const input = parts[i];
    const start = input.selectionStart;
    const end = input.selectionEnd;
    if (start === end && input.value.length >= 3) {
      if (i < 3) { selectPart(i + 1); typeDigit(i + 1, digit); }
      return;
    }
    const value = clamp(input.value.slice(0, start) + digit + input.value.slice(end));
    input.value = value;
    input.setSelectionRange(Math.min(start + 1, value.length), Math.min(start + 1, value.length));
    report();
    if (i < 3 && (value.length === 3 || Number(value) * 10 > 255) && input.selectionStart === value.length) {
      selectPart(i + 1);
      record.skipDot = i + 1;
    }
  };
  const fillFrom = (i, pieces) => {
    pieces.forEach((piece, k) => { if (i + k < 4) parts[i + k].value = clamp(piece); });
    report();
    selectPart(Math.min(3, i + pieces.length - 1));
  };
  for (let i = 0; i < 4; ++i) {
    if (i) { const dot = document.createElement('span'); dot.textContent = '.'; dot.setAttribute('aria-hidden', 'true'); outer.append(dot); }
    const input = document.createElement('input');
    input.type = 'text';
    input.maxLength = 3;
    input.inputMode = 'numeric';
    input.autocomplete = 'off';
    input.spellcheck = false;
    input.setAttribute('aria-label', 'IP address, part ' + (i + 1) + ' of 4');
    input.addEventListener('keydown', (e) => {
      const skip = record.skipDot === i;
      record.skipDot = -1;
      if (e.ctrlKey || e.altKey || e.metaKey) return;  // Ctrl+A, Ctrl+V and the like as usual
      const start = input.selectionStart;
      const end = input.selectionEnd;
      if (e.key === '.' || e.key === ' ') {
        e.preventDefault();
        if (!skip && input.value !== '' && i < 3) selectPart(i + 1);
      } else if (/^[0-9]$/.test(e.key)) {
        e.preventDefault();
        typeDigit(i, e.key);
      } else if (e.key === 'Backspace' && i > 0 && start === 0 && end === 0) {
        e.preventDefault();
        caretTo(i - 1, parts[i - 1].value.length);
      } else if (e.key === 'ArrowLeft' && i > 0 && start === 0 && end === 0) {
        e.preventDefault();
        caretTo(i - 1, parts[i - 1].value.length);
      } else if (e.key === 'ArrowRight' && i < 3 && start === input.value.length && end === start) {
        e.preventDefault();
        caretTo(i + 1, 0);
      } else if (e.key === 'Home' && e.shiftKey === false) {
        e.preventDefault();
        caretTo(0, 0);
      } else if (e.key === 'End' && e.shiftKey === false) {
        e.preventDefault();
        caretTo(3, parts[3].value.length);
      } else if (e.key.length === 1) {
        e.preventDefault();  // nothing but digits goes into a part
      }
    });
    input.addEventListener('paste', (e) => {
      e.preventDefault();
      const text = (e.clipboardData ? e.clipboardData.getData('text') : '').trim();
      const pieces = text.split('.');
      if (pieces.length > 1 && pieces.length <= 4 && pieces.every((p) => /^[0-9]{1,3}$/.test(p))) {
        fillFrom(pieces.length === 4 ? 0 : i, pieces);
      } else if (/^[0-9]+$/.test(text)) {
        for (const digit of text.slice(0, 3)) {
          const at = parts.indexOf(document.activeElement);
          typeDigit(at < 0 ? i : at, digit);
        }
      }
    });
    input.addEventListener('input', () => {
      // Deleting, cutting, dropping: whatever is left, kept to a part's digits and range.
      const value = clamp(input.value);
      if (value !== input.value) input.value = value;
      report();
    });
    parts.push(input);
    outer.append(input);
  }
}

function updateControl(record) {
  const s = record.state;
  const face = s.face || {};
  if (s.class === 'QHTM_Window_Class_001') {
    if (face.version !== record.contentVersion) {
      record.contentVersion = face.version;
      renderView(record);
    }
    applyChecks(record);
    if (face.scroll !== record.scroll) {
      record.scroll = face.scroll;
      if (face.scroll > 0) record.client.scrollTop = record.client.scrollHeight;
    }
  } else if (s.class === 'Button') {
    mnemonicText(record.outer, s.caption);
  } else if (s.class === 'msctls_progress32') {
    const span = face.high - face.low;
    const share = span > 0 ? (face.pos - face.low) / span : 0;
    record.bar.style.width = Math.max(0, Math.min(1, share)) * 100 + '%';
  } else if (s.class === 'ZimloFileChooser') {
    updateChooser(record);
  } else if (s.class === 'SysIPAddress32') {
    // Once the user edits, the field shows what was typed; the program's parts come back only
    // when it refuses an edit.
    if (!record.edited) {
      (face.parts || []).forEach((part, i) => {
        const input = record.parts[i];
        if (input && IP_PART.test(String(part === null ? '' : part))) input.value = part === null ? '' : String(part);
      });
    }
  }
  record.outer.dataset.id = s.id;
}

function upsert(state) {
  let record = records.get(state.handle);
  if (!record) {
    record = { handle: state.handle, state };
    records.set(state.handle, record);
    if (state.parent === 0) makeTopLevel(record); else makeControl(record);
    record.outer.dataset.handle = state.handle;
  }
  record.state = state;
  const s = state;
  record.outer.dataset.class = s.class;
  if (s.parent === 0) {
    record.caption.textContent = s.caption;
    record.outer.setAttribute('aria-label', s.caption);
    // A move is the page's until the program has taken it.
    if (record.dragged && s.placed && s.x === record.dragged.x && s.y === record.dragged.y) record.dragged = null;
    buildMenu(record);
    record.client.style.width = s.width + 'px';
    record.client.style.height = s.height + 'px';
    record.outer.classList.toggle('disabled', !s.enabled);
    // A disabled window takes no input at all: no focus, no clicks, no keys.
    record.outer.inert = !s.enabled;
    record.outer.dataset.caption = s.caption;
  } else {
    const parent = records.get(s.parent);
    if (parent && record.outer.parentNode !== parent.client) parent.client.append(record.outer);
    Object.assign(record.outer.style, {
      left: s.x + 'px', top: s.y + 'px', width: s.width + 'px', height: s.height + 'px',
    });
    record.outer.disabled = !s.enabled;
    record.outer.inert = !s.enabled;
    const wasHidden = record.outer.style.display === 'none';
    record.outer.style.display = s.visible ? '' : 'none';
    updateControl(record);
    // A view shown again (the status panel after the IP page) shows its newest line again.
    if (wasHidden && s.visible && record.scroll > 0) record.client.scrollTop = record.client.scrollHeight;
  }
  record.outer.style.display = s.visible ? '' : 'none';
}

function remove(handle) {
  const record = records.get(handle);
  if (!record) return;
  record.outer.remove();
  records.delete(handle);
}

// Windows move by their caption, within the page. The place the user gives a window is the
// program's: it comes back after a reload.
function startDrag(record, e) {
  if (e.button !== 0 || !record.state.enabled) return;
  e.preventDefault();
  const startX = e.clientX;
  const startY = e.clientY;
  const left = record.left;
  const top = record.top;
  const place = (ev) => {
    const x = Math.round(Math.min(Math.max(0, left + ev.clientX - startX), Math.max(0, window.innerWidth - 60)));
    const y = Math.round(Math.min(Math.max(0, top + ev.clientY - startY), Math.max(0, window.innerHeight - CAPTION)));
    record.dragged = { x, y };
    layout();
  };
  const end = (ev) => {
    document.removeEventListener('mousemove', place);
    document.removeEventListener('mouseup', end);
    place(ev);
    const { x, y } = record.dragged;
    sendInput(record.handle, { type: 'move', x, y }).then((taken) => {
      if (!taken) { record.dragged = null; layout(); }
    });
  };
  document.addEventListener('mousemove', place);
  document.addEventListener('mouseup', end);
}

// The control that a window gives the focus to when it becomes the active one: its default
// button, the chooser's list.
function defaultControl(record) {
  return record.outer.querySelector('.chooser .list') ||
    record.outer.querySelector('input[type=submit]') ||
    record.outer.querySelector('button.control');
}

let activeWindow = null;

// Top-level windows: an owned window sits relative to its owner's client area, newer on top;
// a window without an owner starts centred in the page; a window the user moved stays there.
function layout() {
  const tops = Array.from(records.values()).filter((r) => r.state.parent === 0)
    .sort((a, b) => a.handle - b.handle);
  let z = 1;
  let active = null;
  for (const r of tops) {
    let x = r.state.x;
    let y = r.state.y;
    const owner = records.get(r.state.owner);
    if (r.dragged) {
      ({ x, y } = r.dragged);
    } else if (r.state.placed) {
      // as the user left it
    } else if (owner && owner.state.parent === 0) {
      x += owner.left + FRAME;
      y += owner.top + FRAME + CAPTION + ((owner.state.menu || []).length ? MENU : 0);
    } else if (!owner) {
      x = Math.max(0, Math.round((window.innerWidth - r.outer.offsetWidth) / 2));
      y = Math.max(0, Math.round((window.innerHeight - r.outer.offsetHeight) / 2));
    }
    if (!r.dragged && !r.state.placed) {
      // A window that opens near the page's edge is shown whole when the page is large enough.
      x = Math.max(0, Math.min(x, window.innerWidth - r.outer.offsetWidth));
      y = Math.max(0, Math.min(y, window.innerHeight - r.outer.offsetHeight));
    }
    r.left = x;
    r.top = y;
    r.outer.style.left = x + 'px';
    r.outer.style.top = y + 'px';
    r.outer.style.zIndex = String(z++);
    if (r.state.visible && r.state.enabled) active = r;
  }
  for (const r of tops) r.outer.classList.toggle('inactive', r !== active);
  // The active window has the keyboard: a new dialog focuses its default control, and a window
  // that becomes active again gets back the focus it had.
  // A modeless window (help) does not take the focus back from a window the user went to.
  const focusedWindow = document.activeElement && document.activeElement.closest
    ? document.activeElement.closest('.window') : null;
  const moveFocus = active && (active !== activeWindow ? !active.outer.contains(document.activeElement)
    : !focusedWindow);
  if (moveFocus) {
    const target = active.state.owner && activeWindow !== active ? defaultControl(active)
      : active.lastFocus && active.outer.contains(active.lastFocus) ? active.lastFocus
      : active.state.owner ? defaultControl(active) : null;
    if (target) target.focus({ preventScroll: true });
  }
  activeWindow = active;
}
window.addEventListener('resize', layout);
document.addEventListener('focusin', (e) => {
  const win = e.target.closest && e.target.closest('.window');
  const record = win && records.get(Number(win.dataset.handle));
  if (record) record.lastFocus = e.target;
});

// Keys for the active window: its menu, Escape and Enter for the message windows.
document.addEventListener('keydown', (e) => {
  if (!activeWindow || document.getElementById('ended').hidden === false) return;
  // The keys go to the window that has the focus, else to the active one; the menu keys to the
  // window with a menu that takes input.
  const win = document.activeElement && document.activeElement.closest
    ? document.activeElement.closest('.window') : null;
  const focused = win && records.get(Number(win.dataset.handle));
  const active = focused && focused.state.enabled ? focused : activeWindow;
  const withMenu = (active.state.menu || []).length ? active
    : Array.from(records.values()).find((r) => r.state.parent === 0 && r.state.enabled && (r.state.menu || []).length);
  if (withMenu && menuKey(withMenu, e)) { e.preventDefault(); e.stopPropagation(); return; }
  if (e.key === 'Escape' && !active.outer.querySelector('.chooser')) {
    // The error and about windows close with their OK, the help window with Close.
    const ok = active.outer.querySelector('input[type=submit]');
    const close = active.outer.querySelector('button.control[data-id="4012"]');
    if (active.state.owner && (ok || close)) { e.preventDefault(); (ok || close).click(); }
  }
});

// ---- sounds and other one-off events ----

let audio = null;
function beep(kind) {
  try {
    audio = audio || new AudioContext();
    const tones = kind === 'warning' ? [[660, 0], [440, 0.16]] : [[880, 0]];
    for (const [frequency, start] of tones) {
      const osc = audio.createOscillator();
      const gain = audio.createGain();
      osc.frequency.value = frequency;
      gain.gain.setValueAtTime(0.12, audio.currentTime + start);
      gain.gain.exponentialRampToValueAtTime(0.001, audio.currentTime + start + 0.15);
      osc.connect(gain).connect(audio.destination);
      osc.start(audio.currentTime + start);
      osc.stop(audio.currentTime + start + 0.16);
    }
  } catch (e) { /* no sound available */ }
  document.body.dataset.beeps = String(Number(document.body.dataset.beeps || 0) + 1);
  document.body.dataset.lastBeep = kind;
}

function handleEvent(event) {
  if (event.type === 'beep') beep(event.kind);
  else if (event.type === 'open' && /^https?:\/\/[^\s"'<>]+$/i.test(event.url)) {
    window.open(event.url, '_blank', 'noopener,noreferrer');
  } else if (event.type === 'ended') {
    ended = true;
    showNotRunning('It has ended. You can close this tab.');
    stream.close();
  }
}

function apply(update) {
  if (update.full) for (const handle of Array.from(records.keys())) remove(handle);
  for (const state of update.windows) upsert(state);
  for (const handle of update.removed) remove(handle);
  layout();
  for (const event of update.events) handleEvent(event);
  document.body.dataset.ready = 'yes';
}

// ---- is the program still there? ----
// The change stream only carries news; when it breaks, or nothing has come for a while, the page
// asks the program directly. No answer within a few seconds: the page says so instead of looking
// alive and ignoring clicks.

const HEARD_WITHIN = 4000;
const ANSWER_WITHIN = 3000;
let ended = false;
let lastHeard = Date.now();
let checking = false;
let stream = null;

function showNotRunning(why) {
  const gone = document.getElementById('ended');
  gone.querySelector('.why').textContent = why;
  gone.hidden = false;
  document.getElementById('desktop').inert = true;
  document.body.dataset.running = 'no';
}

function showRunning() {
  document.getElementById('ended').hidden = true;
  document.getElementById('desktop').inert = false;
  document.body.dataset.running = 'yes';
}

async function checkAlive() {
  if (ended || checking) return;
  checking = true;
  try {
    const response = await fetch(withToken('api/state'),
      { cache: 'no-store', signal: AbortSignal.timeout(ANSWER_WITHIN) });
    if (!response.ok) throw new Error('refused');
    lastHeard = Date.now();
    if (document.body.dataset.running === 'no') {
      showRunning();
      openStream();  // a fresh stream starts with the whole state
    }
  } catch (e) {
    if (!ended) showNotRunning('The connection to it is lost. Start Zimlo again, then reload this page.');
  } finally {
    checking = false;
  }
}

function openStream() {
  if (stream) stream.close();
  stream = new EventSource(withToken('api/events'));
  stream.onmessage = (e) => { lastHeard = Date.now(); apply(JSON.parse(e.data)); };
  stream.onopen = () => { lastHeard = Date.now(); };
  stream.onerror = () => checkAlive();
}

openStream();
setInterval(() => { if (Date.now() - lastHeard > HEARD_WITHIN) checkAlive(); }, 1000);
