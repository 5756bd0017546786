// Browser tests of the phonebook pages: scripts/serve.sh serves them over
// the real module and SQLite store, Debian's chromium (headless) walks the
// flows a person would, and the store is checked afterwards.
//
// Environment: PB_WEB_BUILD (the build folder, default build/), CHROMIUM
// (default /usr/bin/chromium).  Screenshots go to <build>/web-test/screenshots.
// Every page a flow reaches is checked with axe-core (no serious or
// critical finding) and, at a phone's width, for sideways scrolling.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import axe from 'axe-core';
import { addUser, logIn } from './login.mjs';
import { startServer } from './server.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = path.resolve(process.env.PB_WEB_BUILD || path.join(root, 'build'));
const work = path.join(build, 'web-test');
const state = path.join(work, 'state');
const shots = path.join(work, 'screenshots');
const isRoot = process.getuid() === 0;
const storeEnv = {
  ...process.env,
  PHONEBOOK_DB: path.join(state, 'store', 'phonebook.db'),
  PHONEBOOK_LOCK_TIMEOUT_MS: '200',
  LUA_CPATH: path.join(build, '?.so'),
};

let server, serverExit, base, browser, page, pagingBook, filledAt, searchBook, doomedBook;
const dialogs = [];
const pageErrors = [];

// Runs a Lua script (with its arguments) on the test's store in an IPC
// namespace of its own.
function luaOnStore(script, ...scriptArgs) {
  const args = isRoot ? ['-i'] : ['-r', '-i'];
  const run = spawnSync('unshare', [...args, 'lua5.1', path.join(root, 'tests/web', script), ...scriptArgs],
                        { env: storeEnv, encoding: 'utf8' });
  assert.equal(run.status, 0, `${script}: ${run.stderr}`);
  return run.stdout;
}

async function startFlowsServer() {
  // The pages show local time: the zone, three hours east of UTC, is one
  // that no test machine has by chance.
  const started = await startServer({ state, build, env: { TZ: ZONE } });
  server = started.child;
  serverExit = started.exit;
  return started.base;
}

async function waitForNextSecond(since) {
  while (Math.floor(Date.now() / 1000) <= since) await new Promise((r) => setTimeout(r, 50));
}

async function shot(name) {
  await page.screenshot({ path: path.join(shots, `${name}.png`), fullPage: true });
}

const ZONE = 'XST-3';
const PHONE = { width: 390, height: 844 };
const DESKTOP = { width: 1280, height: 800 };

// The findings of axe-core on the page that count as serious or critical.
async function accessibilityFindings() {
  await page.evaluate(axe.source);
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}): ${v.help} at ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')}`);
  });
}

// How the page lays out: the document's scroll width against the
// viewport's, and the numbers shown in more than one line box.
async function layout() {
  return page.evaluate(() => ({
    scrollWidth: document.documentElement.scrollWidth,
    viewport: window.innerWidth,
    broken: [...document.querySelectorAll('.number')].filter((n) => n.getClientRects().length > 1)
      .map((n) => n.textContent),
  }));
}

// The controls of the page that Tab never reaches (each named by its tag
// and text or name): Tab goes round the page once from the top.
async function controlsTabMisses() {
  const count = await page.evaluate(() => {
    const controls = [...document.querySelectorAll('a[href], button, input:not([type="hidden"]), select, textarea')]
      .filter((c) => c.getClientRects().length > 0 && !c.disabled);
    controls.forEach((c, i) => { c.dataset.control = String(i); });
    document.activeElement?.blur();
    return controls.length;
  });
  const reached = new Set();
  for (let i = 0; i < count + 10; i += 1) {
    await page.keyboard.press('Tab');
    const id = await page.evaluate(() => document.activeElement?.dataset?.control);
    if (id !== undefined) reached.add(id);
    if (reached.size === count) break;
  }
  return page.evaluate((seen) => [...document.querySelectorAll('[data-control]')]
    .filter((c) => !seen.includes(c.dataset.control))
    .map((c) => `${c.tagName.toLowerCase()} ${c.textContent.trim() || c.name || c.id}`), [...reached]);
}

// The checks of every page that a flow reaches, at the current viewport;
// at a desktop's, also that Tab reaches every control.
async function checkPage(name) {
  const found = await accessibilityFindings();
  assert.deepEqual(found, [], `${name}: axe-core findings`);
  const shape = await layout();
  assert.ok(shape.scrollWidth <= shape.viewport, `${name}: ${shape.scrollWidth} px wide at ${shape.viewport} px`);
  assert.deepEqual(shape.broken, [], `${name}: numbers broken over lines`);
  if (shape.viewport >= DESKTOP.width) assert.deepEqual(await controlsTabMisses(), [], `${name}: controls Tab misses`);
}

// Presses Tab until the focused element matches the CSS selector (and has
// the text, when one is given).
async function tabTo(selector, text, limit = 150) {
  for (let i = 0; i < limit; i += 1) {
    await page.keyboard.press('Tab');
    const there = await page.evaluate(([sel, t]) => document.activeElement.matches(sel) &&
      (t === undefined || document.activeElement.textContent.trim() === t), [selector, text]);
    if (there) return;
  }
  throw new Error(`Tab never reached ${selector} ${text ?? ''}`);
}

// Presses a key that sends a form, and returns the response of the POST
// once the page it shows has loaded.
async function pressToSend(key) {
  const [response] = await Promise.all([
    page.waitForResponse((r) => r.request().method() === 'POST'),
    page.waitForEvent('load'),
    page.keyboard.press(key),
  ]);
  return response;
}

async function focused() {
  return page.evaluate(() => {
    const e = document.activeElement;
    return { tag: e.tagName.toLowerCase(), id: e.id, text: e.textContent.trim(), href: e.getAttribute('href') };
  });
}

// Submits a form with the click and returns the response of the POST.
async function post(click) {
  const [response] = await Promise.all([
    page.waitForResponse((r) => r.request().method() === 'POST'),
    click(),
  ]);
  await page.waitForLoadState('load');
  return response;
}

async function mainText() {
  return page.locator('main').innerText();
}

async function entryNames() {
  return page.locator('table.entries td.name').allInnerTexts();
}

async function openBook(query) {
  const response = await page.goto(`${base}book.lua?${query}`);
  assert.equal(response.status(), 200);
}

before(async () => {
  rmSync(work, { recursive: true, force: true });
  mkdirSync(shots, { recursive: true });
  addUser(state);
  base = await startFlowsServer();
  pagingBook = Number(luaOnStore('fill_paging_book.lua').trim());
  filledAt = Math.floor(Date.now() / 1000);
  const made = Object.fromEntries(luaOnStore('fill_search_book.lua').trim().split('\n').map((l) => l.split(' ')));
  searchBook = Number(made.search);
  doomedBook = Number(made.doomed);
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    chromiumSandbox: !isRoot,
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  page = await (await browser.newContext({ viewport: DESKTOP })).newPage();
  page.on('dialog', (dialog) => { dialogs.push(dialog.message()); dialog.dismiss(); });
  page.on('pageerror', (error) => pageErrors.push(String(error)));
  await logIn(page, base);
});

after(async () => {
  if (browser) await browser.close();
  if (server && server.exitCode === null) server.kill('SIGINT');
});

const WORDS = ['alpha', 'Bravo', 'charlie', 'Delta', 'echo', 'Foxtrot', 'golf', 'Hotel', 'india', 'Juliett', 'kilo', 'Lima'];
const pagingNames = Array.from({ length: 120 }, (_, i) => `${WORDS[i % WORDS.length]} ${String(i).padStart(3, '0')}`);
const byName = (a, b) => (a.toLowerCase() < b.toLowerCase() ? -1 : a.toLowerCase() > b.toLowerCase() ? 1 : 0);

test('the book list marks the selected book, and another book can be selected', async () => {
  await page.goto(base);
  assert.match(await page.locator('tr.selected').innerText(), /Phonebook/);
  const row = page.locator('tr', { hasText: 'Paging' });
  await post(() => row.getByRole('button', { name: 'Select book “Paging”' }).click());
  assert.match(await mainText(), /Book “Paging” is selected\./);
  assert.match(await page.locator('tr.selected').innerText(), /Paging\s+selected/);
  await shot('book-list');
});

test('the book list counts the entries and shows the server\'s local time', async () => {
  await page.goto(base);
  const counts = Object.fromEntries(await page.locator('table.books tbody tr').evaluateAll((trs) => trs.map((tr) => [
    tr.querySelector('td.name a').textContent, tr.querySelector('td.count').textContent])));
  assert.deepEqual(counts, { Phonebook: '4 entries', Friends: '1 entry', Paging: '120 entries', Search: '6 entries',
                             Doomed: '12 entries' });
  assert.match(await mainText(), /Internal numbers \(book 255, 2 entries\)/);
  assert.equal(await page.locator('table.books th').nth(3).innerText(), 'Modified (UTC+03:00)');
  // Each time is the UTC time of its datetime attribute plus three hours.
  const times = await page.locator('td.time time').evaluateAll((ts) => ts.map((t) => [t.dateTime, t.textContent]));
  for (const [utc, shown] of times) {
    const local = new Date(Date.parse(utc) + 3 * 3600 * 1000).toISOString().slice(0, 16).replace('T', ' ');
    assert.equal(shown, local);
  }
  const paging = await page.locator(`tr[data-book="${pagingBook}"] time`).getAttribute('datetime');
  assert.ok(Math.abs(Date.parse(paging) / 1000 - filledAt) < 5, `${paging} is not the time the book was filled`);
});

test('120 entries sorted by name, page by page through the page links', async () => {
  await openBook(`book=${pagingBook}&size=20`);
  assert.match(await mainText(), /120 entries/);
  const seen = [];
  for (let n = 1; ; n += 1) {
    assert.equal(await page.locator('nav.pager').first().locator('[aria-current="page"]').innerText(), String(n));
    seen.push(...await entryNames());
    if (n === 1) await shot('book-page-by-name');
    const next = page.locator('nav.pager').first().getByRole('link', { name: 'next »' });
    if (await next.count() === 0) break;
    await next.click();
  }
  assert.equal(seen.length, 120);
  assert.deepEqual(seen, [...pagingNames].sort(byName));
});

test('the page size form and the modification-time order show every entry once', async () => {
  await openBook(`book=${pagingBook}&sort=modified`);
  await page.selectOption('#size', '50');
  await page.getByRole('button', { name: 'Show' }).click();
  await page.waitForLoadState('load');
  assert.match(await page.locator('nav.pager').first().innerText(), /Page 1 of 3/);
  const seen = [];
  for (const n of [1, 2, 3]) {
    if (n > 1) await page.locator('nav.pager').first().getByRole('link', { name: String(n), exact: true }).click();
    assert.ok(page.url().includes('sort=modified') && page.url().includes('size=50'), page.url());
    seen.push(...await entryNames());
  }
  assert.equal(seen.length, 120);
  assert.deepEqual([...seen].sort(byName), [...pagingNames].sort(byName));
});

async function openEntry(book, name) {
  await openBook(`book=${book}&size=100`);
  let link = page.locator('td.name a', { hasText: name });
  while (await link.count() === 0) {
    await page.locator('nav.pager').first().getByRole('link', { name: 'next »' }).click();
    link = page.locator('td.name a', { hasText: name });
  }
  await link.first().click();
  await page.waitForLoadState('load');
  assert.equal(await page.locator('h1').innerText(), name);
}

async function editEntry() {
  await page.getByRole('link', { name: 'Edit' }).click();
  await page.waitForLoadState('load');
  assert.equal(await page.locator('h1').innerText(), 'Edit entry');
}

async function save() {
  return post(() => page.getByRole('button', { name: 'Save' }).first().click());
}

let editedAt;
test('an edited entry shows its changes and comes first by modification time', async () => {
  await openEntry(pagingBook, 'echo 016');
  await editEntry();
  await page.fill('#name', 'echo 016 edited');
  await page.fill('#category', '3');
  await page.fill('#ringtone', '7');
  await page.fill('#image', 'http://images.example/echo.png');
  await page.fill('#video_url', 'rtsp://door.example/echo');
  await page.fill('#opener_key', '#5');
  await page.fill('#e1_email', 'echo@example.org');
  await page.fill('#e1_type', 'work');
  await waitForNextSecond(filledAt);
  const response = await save();
  assert.equal(response.status(), 303);
  editedAt = Math.floor(Date.now() / 1000);
  const text = await mainText();
  assert.match(text, /The entry was saved\./);
  for (const shown of ['echo@example.org', 'http://images.example/echo.png', 'rtsp://door.example/echo; opener key #5',
                       '+49 30 5550016']) {
    assert.ok(text.includes(shown), `${shown} in ${text}`);
  }
  assert.match(text, /Category\s+3/);
  assert.match(text, /Ring tone\s+7/);
  await shot('entry');
  await openBook(`book=${pagingBook}&sort=modified&size=10`);
  assert.equal((await entryNames())[0], 'echo 016 edited');
});

test('a number is added through an extra row and another one removed', async () => {
  await openEntry(pagingBook, 'Bravo 001');
  await editEntry();
  await page.getByRole('button', { name: 'Add a number row' }).click();
  await page.waitForLoadState('load');
  assert.equal(await page.locator('table.numbers tbody tr').count(), 3);
  await page.fill('#n2_number', '+49 170 1234567');
  await page.fill('#n2_type', 'mobile');
  await page.fill('#n2_code', '42');
  await waitForNextSecond(editedAt);
  assert.equal((await save()).status(), 303);
  let text = await mainText();
  assert.ok(text.includes('+49 170 1234567') && text.includes('quickdial 42') && text.includes('+49 30 5550001'), text);

  await editEntry();
  assert.equal(await page.inputValue('#n1_number'), '+49 30 5550001');
  await page.check('#n1_remove');
  assert.equal((await save()).status(), 303);
  text = await mainText();
  assert.ok(text.includes('+49 170 1234567') && !text.includes('+49 30 5550001'), text);
  await openBook(`book=${pagingBook}&sort=modified&size=10`);
  assert.deepEqual((await entryNames()).slice(0, 2), ['Bravo 001', 'echo 016 edited']);
});

test('bad values are refused with messages, and nothing is written', async () => {
  await openEntry(pagingBook, 'charlie 002');
  const before = await mainText();
  await editEntry();
  await page.fill('#n1_code', 'abc');
  await page.fill('#n1_prio', '0');
  await page.fill('#e1_email', 'not an address');
  let response = await save();
  assert.equal(response.status(), 400);
  const alert = await page.getByRole('alert').innerText();
  assert.ok(alert.includes('Nothing was saved'), alert);
  assert.ok(alert.includes('Number 1\'s quickdial "abc" is not a number: enter a whole number from 0 to 99.'), alert);
  assert.ok(alert.includes('Number 1\'s priority 0 is out of range: enter a whole number from 1 to 99.'), alert);
  assert.ok(alert.includes('is not an e-mail address'), alert);
  assert.equal(await page.getAttribute('#n1_code', 'aria-invalid'), 'true');
  assert.equal(await page.inputValue('#n1_code'), 'abc');
  await shot('edit-form-errors');

  // The token binds the hidden fields: a form whose unique id was changed
  // (here to one that is not a number) is refused before anything is read.
  await page.fill('#n1_code', '');
  await page.fill('#n1_prio', '');
  await page.fill('#e1_email', '');
  await page.locator('form.entry-form input[name="uid"]').evaluate((input) => { input.value = 'abc'; });
  response = await save();
  assert.equal(response.status(), 403);
  assert.match(await mainText(), /token is missing or wrong, so nothing was changed/);

  // A form without its token changes nothing either.
  await openEntry(pagingBook, 'charlie 002');
  await editEntry();
  await page.fill('#name', 'charlie forged');
  await page.locator('form.entry-form input[name="token"]').evaluate((input) => { input.value = '0'.repeat(64); });
  response = await save();
  assert.equal(response.status(), 403);
  assert.match(await mainText(), /token is missing or wrong, so nothing was changed/);

  response = await page.goto(`${base}entries.lua?book=${pagingBook}&action=delete&uid=1`);
  assert.equal(response.status(), 405);

  await openEntry(pagingBook, 'charlie 002');
  assert.equal(await mainText(), before);
  await openBook(`book=${pagingBook}`);
  assert.match(await mainText(), /120 entries/);
});

let movedAt;
test('two ticked entries move to another book', async () => {
  await openBook(`book=${pagingBook}&size=10`);
  const names = (await entryNames()).slice(0, 2);
  for (const name of names) await page.getByRole('checkbox', { name: `Tick ${name}` }).check();
  // The target starts as "choose a book": Move without one changes nothing.
  assert.equal(await page.locator('#target option:checked').innerText(), 'choose a book');
  let response = await post(() => page.getByRole('button', { name: 'Move' }).click());
  assert.equal(response.status(), 400);
  assert.match(await mainText(), /No book was chosen to move the entries to\./);
  await openBook(`book=${pagingBook}&size=10`);
  for (const name of names) await page.getByRole('checkbox', { name: `Tick ${name}` }).check();
  await page.selectOption('#target', { label: 'Friends (1)' });
  response = await post(() => page.getByRole('button', { name: 'Move' }).click());
  movedAt = Math.floor(Date.now() / 1000);
  assert.equal(response.status(), 303);
  const text = await mainText();
  assert.match(text, /Moved 2 entries to “Friends”\./);
  assert.match(text, /118 entries/);
  const left = await entryNames();
  for (const name of names) assert.ok(!left.includes(name), `${name} still in Paging`);
  await openBook('book=1');
  const friends = await entryNames();
  for (const name of names) assert.ok(friends.includes(name), `${name} not in Friends`);

  // A copy leaves the entry where it is.
  await page.getByRole('checkbox', { name: `Tick ${names[0]}` }).check();
  await page.selectOption('#target', { label: 'Phonebook (0)' });
  await post(() => page.getByRole('button', { name: 'Copy' }).click());
  assert.match(await mainText(), /Copied 1 entry to “Phonebook”\./);
  assert.ok((await entryNames()).includes(names[0]));
  await openBook('book=0');
  assert.ok((await entryNames()).includes(names[0]));
});

const markup = '<script>alert(1)</script> "&\' Ünïcødé ☎';
test('a name with markup and non-ASCII letters is shown literally', async () => {
  await openBook('book=1');
  await page.getByRole('link', { name: 'New entry' }).click();
  await page.waitForLoadState('load');
  await page.fill('#name', markup);
  await page.fill('#n1_number', '+1 555 0100');
  await page.fill('#e1_email', 'markup@example.org');
  await waitForNextSecond(movedAt);
  const response = await save();
  assert.equal(response.status(), 303);
  // Back on the view of the book the form was opened from.
  assert.ok(page.url().includes('book=1&sort=name') && page.url().includes('note=added'), page.url());
  assert.match(await mainText(), /The new entry was saved/);
  assert.equal((await entryNames())[0], markup);
  await page.locator('td.name a', { hasText: 'alert(1)' }).click();
  await page.waitForLoadState('load');
  assert.equal(await page.locator('h1').innerText(), markup);
  assert.equal(await page.locator('main script').count(), 0);
  await shot('markup-entry');
});

test('pages left open over a deleted entry show the result code and what to do', async () => {
  await openEntry(pagingBook, 'Delta 003');
  const entryUrl = page.url();
  const editor = await page.context().newPage();
  await editor.goto(entryUrl.replace('entry.lua', 'edit.lua'));
  const other = await page.context().newPage();
  await other.goto(entryUrl);
  await other.getByRole('button', { name: 'Delete this entry…' }).click();
  await other.waitForURL(/entry-delete\.lua/);
  await Promise.all([other.waitForURL(/book\.lua/), other.getByRole('button', { name: 'Delete “Delta 003”' }).click()]);
  assert.match(await other.locator('main').innerText(), /The entry was deleted\./);
  await other.goto(entryUrl);
  assert.match(await other.locator('main').innerText(), /The entry does not exist \(any more\)\./);
  await other.close();

  await editor.fill('#name', 'Delta 003 again');
  const [saved] = await Promise.all([editor.waitForResponse((r) => r.request().method() === 'POST'),
                                     editor.getByRole('button', { name: 'Save' }).first().click()]);
  assert.equal(saved.status(), 404);
  await editor.waitForLoadState('load');
  const text = await editor.locator('main').innerText();
  assert.ok(text.includes('Nothing was saved. No such book, entry or unique id (result code 1).'), text);
  assert.ok(text.includes('Check the book list and read the entry again'), text);
  await editor.close();

  const response = await post(() => page.getByRole('button', { name: 'Delete this entry…' }).click());
  assert.equal(response.status(), 404);
  assert.match(await mainText(), /The entry does not exist \(any more\)\./);
  await openBook(`book=${pagingBook}`);
  assert.match(await mainText(), /117 entries/);
});

test('a book is created, renamed and deleted', async () => {
  await page.goto(base);
  await page.fill('#new-name', 'Scratch');
  await page.selectOption('#copy', { label: 'Friends (1)' });
  await post(() => page.getByRole('button', { name: 'Create' }).click());
  assert.match(await mainText(), /Book “Scratch” was created\./);
  let row = page.locator('tr', { hasText: 'Scratch' });
  const id = await row.getAttribute('data-book');

  const bookName = '<b>Team</b> & "Co"';
  await row.locator('input[name="name"]').fill(bookName);
  await post(() => row.getByRole('button', { name: 'Rename' }).click());
  assert.ok((await mainText()).includes(`The book is now called “${bookName}”.`));
  row = page.locator(`tr[data-book="${id}"]`);
  assert.equal(await row.locator('td a').innerText(), bookName);
  assert.equal(await page.locator('main b').count(), 0);

  await post(() => row.getByRole('button', { name: /^Delete book/ }).click());
  assert.ok((await mainText()).includes(`Delete book “${bookName}” (${id}) with its 4 entries?`), await mainText());
  await shot('delete-confirmation');
  await post(() => page.getByRole('button', { name: /^Delete book/ }).click());
  assert.match(await mainText(), /The book was deleted\./);
  assert.equal(await page.locator(`tr[data-book="${id}"]`).count(), 0);
});

test('the internal numbers are merged into a book on request', async () => {
  await openBook('book=0&internal=1');
  const internal = await page.locator('tr', { has: page.locator('.tag', { hasText: 'internal' }) }).locator('td.name')
    .allInnerTexts();
  assert.deepEqual(internal, ['Kitchen', 'Office']);
  assert.ok((await entryNames()).includes('Björn Ångström'));
  assert.match(await page.locator('tr', { hasText: 'Kitchen' }).innerText(), /\*\*610/);
  await shot('book-page');
  await page.locator('td.name a', { hasText: 'Kitchen' }).click();
  await page.waitForLoadState('load');
  assert.ok(page.url().includes('book=255'), page.url());
  await shot('internal-merged');
});

test('equal entries of a book and of the internal numbers book each act on their own book', async () => {
  // Two entries whose entry tables are the same: the first of book 255
  // ("Kitchen", uid 1, index 0) and its copy, the first of a new book.
  const doors = Number(luaOnStore('door_case.lua', 'make').trim());
  const kitchens = () => page.locator('table.entries tbody tr', { hasText: 'Kitchen' });
  for (const sort of ['name', 'modified']) {
    await openBook(`book=${doors}&internal=1&sort=${sort}`);
    const rows = await kitchens().evaluateAll((trs) => trs.map((tr) => [tr.dataset.book,
      tr.querySelector('td.name a').getAttribute('href'), tr.querySelector('.tag') !== null]));
    assert.deepEqual(rows.map((r) => r[0]).sort(), [String(doors), '255'].sort(), sort);
    for (const [book, href, tagged] of rows) {
      assert.ok(href.includes(`book=${book}&`), `${sort}: the row of book ${book} links to ${href}`);
      assert.equal(tagged, book === '255', `${sort}: only the internal row is tagged`);
    }
  }
  // Editing through each row changes that row's own entry.
  for (const book of [doors, 255]) {
    await openBook(`book=${doors}&internal=1`);
    await page.locator(`tr[data-book="${book}"] td.name a`, { hasText: 'Kitchen' }).click();
    await page.waitForLoadState('load');
    await editEntry();
    await page.fill('#name', `Kitchen of ${book}`);
    assert.equal((await save()).status(), 303);
  }
  const lines = luaOnStore('store_state.lua').trim().split('\n').map((l) => l.split('\t'));
  const names = (book) => lines.filter((l) => l[0] === 'entry' && l[1] === String(book)).map((l) => l[3]);
  assert.deepEqual(names(doors), [`Kitchen of ${doors}`]);
  assert.deepEqual(names(255), ['Kitchen of 255', 'Office']);
  luaOnStore('door_case.lua', 'undo');
});

// The rows of a book page as [name, book] pairs, following the page links.
async function allRows(query) {
  await openBook(query);
  const seen = [];
  for (;;) {
    seen.push(...await entryNames());
    const next = page.locator('nav.pager').first().getByRole('link', { name: 'next »' });
    if (await next.count() === 0) return seen;
    await next.click();
    await page.waitForLoadState('load');
  }
}

test('a search of a book finds a part of a name or of a number', async () => {
  const cases = [
    // [search text, the names found in name order]
    ['echo', ['echo lower', 'ECHO Upper']],
    ['ECHO', ['echo lower', 'ECHO Upper']],
    // Letters beyond ASCII match exactly, byte for byte.
    ['ångström', ['ångström lower']],
    ['Ångström', ['Ångström Anders']],
    ['müller', ['Müller Grete']],
    ['MÜLLER', []],
    // Numbers compare by their digits, whatever the separators.
    ['555 01', ['echo lower', 'Ångström Anders', 'ångström lower']],
    ['4711-0815', ['Müller Grete']],
    ['(089) 4711', ['Müller Grete']],
    ['9999 0000', ['(no name)']],
    ['no such name', []],
  ];
  for (const viewport of [DESKTOP, PHONE]) {
    await page.setViewportSize(viewport);
    for (const [text, names] of cases) {
      await openBook(`book=${searchBook}&q=${encodeURIComponent(text)}`);
      assert.deepEqual(await entryNames(), names, `search ${text} at ${viewport.width} px`);
      assert.equal(await page.inputValue('#q'), text);
      assert.match(await page.locator('.summary').innerText(),
                   new RegExp(`^${names.length} entr(y matches|ies match) “`), text);
    }
  }
  await page.setViewportSize(DESKTOP);
  // With the number settings at country 49, a number in national form
  // finds the same number in international form.
  const settings = path.join(state, 'phones', 'number-settings.conf');
  await openBook(`book=${searchBook}&q=${encodeURIComponent('030 1234')}`);
  assert.deepEqual(await entryNames(), []);
  writeFileSync(settings, 'country = 49\n');
  try {
    for (const [text, names] of [['030 1234', ['ECHO Upper']], ['+49 30 555 0199', ['echo lower']]]) {
      await openBook(`book=${searchBook}&q=${encodeURIComponent(text)}`);
      assert.deepEqual(await entryNames(), names, `search ${text} at country 49`);
    }
  } finally {
    rmSync(settings);
  }
  // A search text that is too long is refused with a message.
  await openBook(`book=${searchBook}&q=${'x'.repeat(101)}`);
  assert.match(await mainText(), /The search text is too long \(101 bytes\): shorten it to 100 bytes\./);
});

test('a search sees a change made a moment before, also within the same second', async () => {
  const rename = async (from, to) => {
    await openEntry(pagingBook, from);
    await editEntry();
    await page.fill('#name', to);
    assert.equal((await save()).status(), 303);
  };
  const found = async (text) => {
    await openBook(`book=${pagingBook}&q=${encodeURIComponent(text)}`);
    return entryNames();
  };
  assert.deepEqual(await found('Hotel 007'), ['Hotel 007']);
  await rename('Hotel 007', 'Hotel 007 renamed');
  assert.deepEqual(await found('renamed'), ['Hotel 007 renamed']);
  await rename('Hotel 007 renamed', 'Hotel 007');
  assert.deepEqual(await found('renamed'), []);
  assert.deepEqual(await found('Hotel 007'), ['Hotel 007']);
});

test('search results are paged and sorted like the book', async () => {
  const match = (name) => name.toLowerCase().includes('a');
  for (const sort of ['name', 'modified']) {
    const book = (await allRows(`book=${pagingBook}&sort=${sort}&size=100`)).filter(match);
    const found = await allRows(`book=${pagingBook}&sort=${sort}&size=10&q=A`);
    assert.ok(found.length > 10, `${found.length} matches`);
    assert.deepEqual(found, book, `sorted by ${sort}`);
  }
  // The page links and the sort links keep the search.
  await openBook(`book=${pagingBook}&size=10&q=A`);
  await page.getByRole('link', { name: 'by modification time' }).click();
  await page.waitForLoadState('load');
  assert.ok(page.url().includes('q=A') && page.url().includes('sort=modified'), page.url());
  await page.getByRole('link', { name: 'Show the whole book' }).click();
  await page.waitForLoadState('load');
  assert.match(await page.locator('.summary').innerText(), /^117 entries\./);
});

test('the search of every book starts on the book list and leads back to its results', async () => {
  await page.goto(base);
  await page.fill('#q', '**61');
  await page.getByRole('button', { name: 'Search', exact: true }).click();
  await page.waitForLoadState('load');
  assert.ok(page.url().includes('search.lua'), page.url());
  const rows = await page.locator('table.entries tbody tr').evaluateAll((trs) => trs.map((tr) => [
    tr.querySelector('td.name').textContent, tr.querySelector('td.book').textContent]));
  assert.deepEqual(rows, [['Kitchen', 'Internal numbers'], ['Office', 'Internal numbers']]);

  await page.fill('#q', 'grete');
  await page.getByRole('button', { name: 'Search', exact: true }).click();
  await page.waitForLoadState('load');
  await page.getByRole('link', { name: 'Müller Grete' }).click();
  await page.waitForLoadState('load');
  assert.equal(await page.locator('h1').innerText(), 'Müller Grete');
  await page.getByRole('link', { name: 'Back to the search' }).click();
  await page.waitForLoadState('load');
  assert.ok(page.url().includes('search.lua') && page.url().includes('q=grete'), page.url());
  assert.deepEqual(await entryNames(), ['Müller Grete']);
});

test('deleting an entry asks first, naming it, and returns to the list', async () => {
  await openBook(`book=${doomedBook}&size=10&page=1`);
  await page.locator('td.name a', { hasText: 'Doomed 01' }).click();
  await page.waitForLoadState('load');
  const asked = await post(() => page.getByRole('button', { name: 'Delete this entry…' }).click());
  assert.equal(asked.status(), 200);
  assert.match(await mainText(), /Delete the entry “Doomed 01”\?[\s\S]*\+49 40 0000001/);
  await page.getByRole('link', { name: 'Cancel' }).click();
  await page.waitForLoadState('load');
  assert.equal(await page.locator('h1').innerText(), 'Doomed 01');

  await post(() => page.getByRole('button', { name: 'Delete this entry…' }).click());
  await post(() => page.getByRole('button', { name: 'Delete “Doomed 01”' }).click());
  assert.ok(page.url().includes(`book=${doomedBook}&sort=name&size=10&page=1`), page.url());
  assert.match(await mainText(), /The entry was deleted\.[\s\S]*11 entries\./);
});

test('deleting ticked entries, or all on the page, asks first with their names', async () => {
  await openBook(`book=${doomedBook}&size=10`);
  await page.getByRole('checkbox', { name: 'Tick Doomed 02' }).check();
  await page.getByRole('checkbox', { name: 'Tick Doomed 03' }).check();
  await post(() => page.getByRole('button', { name: 'Delete…' }).click());
  assert.match(await mainText(), /Delete these 2 entries from “Doomed”\?/);
  assert.deepEqual(await page.locator('ul.doomed li').allInnerTexts(), ['Doomed 02 +49 40 0000002', 'Doomed 03 +49 40 0000003']);
  await page.getByRole('link', { name: 'Cancel' }).click();
  await page.waitForLoadState('load');
  assert.match(await mainText(), /11 entries\./);

  await page.getByRole('checkbox', { name: 'Tick Doomed 02' }).check();
  await page.getByRole('checkbox', { name: 'Tick Doomed 03' }).check();
  await post(() => page.getByRole('button', { name: 'Delete…' }).click());
  await post(() => page.getByRole('button', { name: 'Delete 2 entries' }).click());
  assert.match(await mainText(), /Deleted 2 entries\.[\s\S]*9 entries\./);
  assert.ok(!(await entryNames()).includes('Doomed 02'));

  // All on the page: the confirmation names every entry shown, and nothing
  // is deleted until it is confirmed.
  await openBook(`book=${doomedBook}&size=10&sort=modified`);
  const shown = await entryNames();
  await page.getByRole('checkbox', { name: 'Tick all entries on this page' }).check();
  await post(() => page.getByRole('button', { name: 'Delete…' }).click());
  const named = (await page.locator('ul.doomed li').allInnerTexts()).map((t) => t.replace(/ \+.*/, ''));
  assert.deepEqual(named, shown);
  assert.match(await mainText(), /Delete these 9 entries/);
  await page.getByRole('link', { name: 'Cancel' }).click();
  await page.waitForLoadState('load');
  assert.ok(page.url().includes('sort=modified'), page.url());
  assert.match(await mainText(), /9 entries\./);
});

test('a new entry starts with three number rows, and rows are added without a name', async () => {
  await openBook(`book=${pagingBook}&size=10&page=2`);
  await page.getByRole('link', { name: 'New entry' }).click();
  await page.waitForLoadState('load');
  assert.equal(await page.locator('table.numbers tbody tr').count(), 3);
  // The name is required, but adding a row is not a save.
  await page.fill('#n3_number', '+49 30 000');
  await page.getByRole('button', { name: 'Add a number row' }).click();
  await page.waitForLoadState('load');
  assert.equal(await page.locator('table.numbers tbody tr').count(), 4);
  assert.equal(await page.inputValue('#n3_number'), '+49 30 000');
  await page.getByRole('link', { name: 'Cancel' }).first().click();
  await page.waitForLoadState('load');
  assert.ok(page.url().includes('page=2'), page.url());
  assert.equal(await page.locator('nav.pager [aria-current="page"]').first().innerText(), '2');
});

test('numbers are tel: links without separators', async () => {
  await openBook(`book=${searchBook}`);
  const links = Object.fromEntries(await page.locator('td.numbers a').evaluateAll((as) => as.map((a) => [
    a.textContent, a.getAttribute('href')])));
  assert.deepEqual(links, {
    '+46 8 555 0101': 'tel:+4685550101', '+46 8 555 0102': 'tel:+4685550102', '+49 30 1234': 'tel:+49301234',
    '030 5550199': 'tel:0305550199', '+49 (0)89 4711-0815': 'tel:+498947110815', '+49 30 9999 0000': 'tel:+493099990000',
  });
  await openBook('book=0&internal=1');
  assert.equal(await page.locator('a.number', { hasText: '**610' }).getAttribute('href'), 'tel:**610');
});

test('keyboard only: find an entry by search, edit it, save with an error, fix it, save', async () => {
  await openBook(`book=${pagingBook}`);
  await page.keyboard.press('Tab');
  assert.deepEqual(await focused(), { tag: 'a', id: '', text: 'Skip to the list', href: '#entries' });
  assert.ok((await page.locator('a.skip').boundingBox()).x >= 0, 'the focused skip link is on screen');
  await tabTo('#q');
  await page.keyboard.type('juliett 0');
  await Promise.all([page.waitForURL(/q=juliett/), page.keyboard.press('Enter')]);
  await tabTo('td.name a', 'Juliett 009');
  await Promise.all([page.waitForURL(/entry\.lua/), page.keyboard.press('Enter')]);
  await tabTo('a', 'Edit');
  await Promise.all([page.waitForURL(/edit\.lua/), page.keyboard.press('Enter')]);
  await tabTo('#n1_code');
  await page.keyboard.type('x7');
  await tabTo('#n1_prio');
  await page.keyboard.type('100');
  let response = await pressToSend('Enter');
  assert.equal(response.status(), 400);
  // The focus goes to the summary of the errors (autofocus acts at the
  // first rendering after the load), which links to each field.
  await page.waitForFunction(() => document.activeElement.id === 'errors', null, { timeout: 2000 });
  assert.deepEqual(await page.locator('#errors a').evaluateAll((as) => as.map((a) => a.getAttribute('href'))),
                   ['#n1_code', '#n1_prio']);
  await page.keyboard.press('Tab');
  assert.equal((await focused()).href, '#n1_code');
  await page.keyboard.press('Enter');
  assert.equal((await focused()).id, 'n1_code');
  await page.keyboard.press('Control+A');
  await page.keyboard.type('9');
  await tabTo('#n1_prio');
  await page.keyboard.press('Control+A');
  await page.keyboard.type('5');
  response = await pressToSend('Enter');
  assert.equal(response.status(), 303);
  assert.match(await mainText(), /The entry was saved\.[\s\S]*quickdial 9, priority 5/);
  await tabTo('a', 'Back to the search results');
  await Promise.all([page.waitForURL(/book\.lua/), page.keyboard.press('Enter')]);
  assert.ok(page.url().includes('q=juliett'), page.url());
  assert.ok((await entryNames()).includes('Juliett 009'));
});

const VCARDS = [
  'BEGIN:VCARD', 'VERSION:2.1', 'N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3=BCrgen', 'TEL;CELL:+49 170 1111111',
  'END:VCARD',
  'BEGIN:VCARD', 'VERSION:3.0', 'FN:Ada Import', 'TEL;TYPE=work:+44 20 0000 0001', 'EMAIL;TYPE=work:ada.import@example.org',
  'END:VCARD',
  'BEGIN:VCARD', 'VERSION:4.0', 'FN:Grace Import', 'TEL;TYPE=home:+1 202 555 0101', 'END:VCARD',
  'BEGIN:VCARD', 'VERSION:3.0', 'FN:Too Long', `TEL:+49 ${'1'.repeat(70)}`, 'END:VCARD',
  'BEGIN:VCARD', 'VERSION:3.0', 'NOTE:nothing to add', 'END:VCARD',
].join('\r\n') + '\r\n';
const OUTLOOK = '\ufeffFirst Name,Last Name,Business Phone,Mobile Phone,E-mail Address\r\n' +
                'Otto,Outlook,+49 30 111,+49 171 222,otto@example.org\r\n';

async function makeBook(name) {
  await page.goto(base);
  await page.fill('#new-name', name);
  await post(() => page.getByRole('button', { name: 'Create' }).click());
  return Number(await page.locator('tr', { hasText: name }).getAttribute('data-book'));
}

async function uploadFile(book, name, text) {
  await openBook(`book=${book}`);
  await page.getByRole('link', { name: 'Import contacts' }).click();
  await page.waitForLoadState('load');
  await page.setInputFiles('#file', { name, mimeType: 'text/plain', buffer: Buffer.from(text) });
  return post(() => page.getByRole('button', { name: 'Show what would be added' }).click());
}

let importBook;
test('an import shows what it would add and refuse, writes nothing until confirmed, then adds', async () => {
  importBook = await makeBook('Imported');
  assert.equal((await uploadFile(importBook, 'contacts.vcf', VCARDS)).status(), 200);
  const preview = await mainText();
  assert.match(preview, /“contacts\.vcf”, read as vCard\. Nothing has been written yet\./);
  assert.match(preview, /3 entries will be added to “Imported”/);
  assert.deepEqual(await entryNames(), ['Jürgen Müller', 'Ada Import', 'Grace Import']);
  const refused = await page.locator('h2:has-text("Refused") + ul li').allInnerTexts();
  assert.equal(refused.length, 1);
  assert.match(refused[0], /^card 4 \(Too Long\): .*number/);
  assert.deepEqual(await page.locator('h2:has-text("Left out") + ul li').allInnerTexts(),
                   ['card 5: no name, number or address']);
  // Nothing was written by the preview.
  const other = await page.context().newPage();
  await other.goto(`${base}book.lua?book=${importBook}`);
  assert.match(await other.locator('.summary').innerText(), /^0 entries\./);
  await other.close();

  await post(() => page.getByRole('button', { name: 'Add 3 entries to “Imported”' }).click());
  assert.match(await mainText(), /Imported 3 entries\./);
  assert.deepEqual(await entryNames(), ['Ada Import', 'Grace Import', 'Jürgen Müller']);
  await page.locator('td.name a', { hasText: 'Jürgen Müller' }).click();
  await page.waitForLoadState('load');
  assert.match(await mainText(), /\+49 170 1111111 type mobile/);

  // An Outlook file with a byte order mark; the confirmation adds it once.
  await uploadFile(importBook, 'outlook.csv', OUTLOOK);
  assert.match(await mainText(), /read as CSV[\s\S]*1 entry will be added/);
  const sent = await page.locator('form[action^="import.lua"]').evaluate((f) => Object.fromEntries(new FormData(f)));
  const action = await page.locator('form[action^="import.lua"]').getAttribute('action');
  await post(() => page.getByRole('button', { name: 'Add 1 entry to “Imported”' }).click());
  assert.match(await mainText(), /Imported 1 entry\.[\s\S]*4 entries\./);
  assert.ok((await entryNames()).includes('Otto Outlook'));
  // The same confirmation sent again (a reload, say) adds nothing.
  const again = await post(() => page.evaluate((fields) => {
    const form = document.createElement('form');
    form.method = 'post';
    form.action = fields.action;
    delete fields.action;
    for (const [name, value] of Object.entries(fields)) {
      const input = document.createElement('input');
      Object.assign(input, { type: 'hidden', name, value });
      form.append(input);
    }
    document.body.append(form);
    form.submit();
  }, { ...sent, action }));
  assert.equal(again.status(), 409);
  assert.match(await mainText(), /This preview is no longer the upload waiting for its confirmation\./);
  await openBook(`book=${importBook}`);
  assert.match(await page.locator('.summary').innerText(), /^4 entries\./);
});

test('an import refuses a file that is too large or not a contacts file, and a preview replaced by a later upload', async () => {
  const big = 'BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Big\r\n' + `NOTE:${'x'.repeat(1030 * 1024)}\r\nEND:VCARD\r\n`;
  let response = await uploadFile(importBook, 'big.vcf', big);
  assert.equal(response.status(), 413);
  assert.match(await mainText(), /The file is too large: at most 1024 KiB can be imported\./);

  response = await uploadFile(importBook, 'notes.txt', 'just some words\nand more\n');
  assert.equal(response.status(), 400);
  assert.match(await mainText(), /“notes\.txt” is no CSV file: no header row/);

  // Two previews: the first one's confirmation no longer names the upload.
  await uploadFile(importBook, 'first.vcf', VCARDS);
  const first = page;
  page = await first.context().newPage();
  await uploadFile(importBook, 'second.csv', OUTLOOK);
  await page.close();
  page = first;
  response = await post(() => page.getByRole('button', { name: /^Add 3 entries/ }).click());
  assert.equal(response.status(), 409);
  await openBook(`book=${importBook}`);
  assert.match(await page.locator('.summary').innerText(), /^4 entries\./);
});

test('a book downloads as vCard 3.0 and as CSV, and the vCards import back as the same entries', async () => {
  await openBook(`book=${searchBook}`);
  const download = async (name) => {
    const [file] = await Promise.all([page.waitForEvent('download'), page.getByRole('link', { name }).click()]);
    return { name: file.suggestedFilename(), text: readFileSync(await file.path(), 'utf8') };
  };
  const cards = await download('vCard 3.0');
  assert.equal(cards.name, 'Search.vcf');
  assert.equal((cards.text.match(/BEGIN:VCARD\r\nVERSION:3\.0\r\n/g) || []).length, 6);
  assert.match(cards.text, /FN:Müller Grete\r\n/);
  const table = await download('CSV');
  assert.equal(table.name, 'Search.csv');
  assert.match(table.text, /^Name,Phone 1 - Type,Phone 1 - Value/);
  assert.match(table.text, /\r\nECHO Upper,Home,\+49 30 1234/);

  const copy = await makeBook('Search again');
  await uploadFile(copy, cards.name, cards.text);
  await post(() => page.getByRole('button', { name: /^Add 6 entries/ }).click());
  const rows = async (book) => {
    await openBook(`book=${book}`);
    return page.locator('table.entries tbody tr').evaluateAll((trs) => trs.map((tr) => [
      tr.querySelector('td.name').textContent, tr.querySelector('td.numbers').textContent]));
  };
  assert.deepEqual(await rows(copy), await rows(searchBook));
});

// Every kind of page, reached as a person would; each is checked by
// checkPage at the viewport given.
async function everyPage(viewport) {
  await page.setViewportSize(viewport);
  const phone = viewport.width < 600;
  const tag = phone ? 'phone' : 'desktop';
  await page.goto(base);
  await checkPage('book list');
  if (phone) await shot('phone-book-list');
  await openBook(`book=${searchBook}`);
  await checkPage('book page');
  if (phone) await shot('phone-book-page');
  await openBook(`book=${pagingBook}&size=100&sort=modified`);
  await checkPage('book page, 100 entries');
  await openBook('book=0&internal=1');
  await checkPage('book page with the internal numbers');
  await openBook(`book=${searchBook}&q=echo`);
  await checkPage('search of a book');
  await page.goto(`${base}search.lua?q=e`);
  await checkPage('search of every book');
  if (phone) await shot('phone-search');
  await page.goto(`${base}search.lua`);
  await checkPage('search without a text');
  await openBook(`book=${searchBook}`);
  await page.locator('td.name a', { hasText: 'Müller Grete' }).click();
  await page.waitForLoadState('load');
  await checkPage('entry');
  await post(() => page.getByRole('button', { name: 'Delete this entry…' }).click());
  await checkPage('entry delete confirmation');
  await page.goBack();
  await editEntry();
  await checkPage('edit form');
  // The number rows stack on a phone and stand in one line on a desktop.
  const number = await page.locator('#n1_number').boundingBox();
  const type = await page.locator('#n1_type').boundingBox();
  const code = await page.locator('#n1_code').boundingBox();
  if (phone) assert.ok(type.y > number.y + number.height - 1, `${tag}: the type sits below the number`);
  else assert.ok(type.y === number.y && code.y === number.y, `${tag}: the number row in one line`);
  await page.fill('#n1_code', 'abc');
  await save();
  await checkPage('edit form with errors');
  if (phone) await shot('phone-edit-form-errors');
  await page.goto(`${base}edit.lua?book=${searchBook}`);
  await checkPage('new entry form');
  if (phone) await shot('phone-new-entry');
  await openBook(`book=${doomedBook}`);
  await page.getByRole('checkbox', { name: 'Tick all entries on this page' }).check();
  await post(() => page.getByRole('button', { name: 'Delete…' }).click());
  await checkPage('entries delete confirmation');
  await page.goto(base);
  await post(() => page.locator(`tr[data-book="${doomedBook}"]`).getByRole('button', { name: /^Delete book/ }).click());
  await checkPage('book delete confirmation');
  await page.goto(`${base}import.lua?book=${searchBook}`);
  await checkPage('import form');
  await uploadFile(importBook, 'contacts.vcf', VCARDS);
  await checkPage('import preview');
  if (phone) await shot('phone-import-preview');
  await page.goto(`${base}book.lua?book=77`);
  await checkPage('error page');
  await page.setViewportSize(DESKTOP);
  // The login, in a browser context without a session.
  const loggedIn = page;
  page = await browser.newPage({ viewport });
  try {
    await page.goto(`${base}login.lua`);
    await checkPage('login');
  } finally {
    await page.close();
    page = loggedIn;
  }
}

test('every page at 1280×800: no serious accessibility finding, nothing wider than the window', async () => {
  await everyPage(DESKTOP);
});

test('every page at 390×844: no sideways scrolling, numbers in one piece, stacked number rows', async () => {
  await everyPage(PHONE);
});

test('after the flows: no script ran, the server stops on Ctrl-C, the store is consistent', async () => {
  assert.deepEqual(dialogs, []);
  assert.deepEqual(pageErrors, []);
  server.kill('SIGINT');
  const { code, output } = await serverExit;
  assert.equal(code, 0);
  assert.match(output, /Server stopped\./);
  const faults = path.join(state, 'page-errors.log');
  assert.equal(existsSync(faults) ? readFileSync(faults, 'utf8') : '', '');

  const check = spawnSync(path.join(build, 'pbstore'), ['check'], { env: storeEnv, encoding: 'utf8' });
  assert.equal(check.status, 0, check.stdout + check.stderr);

  const lines = luaOnStore('store_state.lua').trim().split('\n').map((l) => l.split('\t'));
  const books = Object.fromEntries(lines.filter((l) => l[0] === 'book').map((l) => [l[2], Number(l[3])]));
  assert.deepEqual(books, { Phonebook: 5, Friends: 4, Paging: 117, Search: 6, Doomed: 9, Imported: 4, 'Search again': 6,
                             'Internal numbers': 2 });
  const entry = (name) => lines.find((l) => l[0] === 'entry' && l[3] === name);
  assert.equal(entry('Delta 003'), undefined);
  assert.deepEqual(entry('echo 016 edited').slice(4), ['+49 30 5550016/work/', '3', 'http://images.example/echo.png']);
  assert.deepEqual(entry('Bravo 001').slice(4, 5), ['+49 170 1234567/mobile/42']);
  assert.equal(entry(markup)[1], '1');
  assert.deepEqual(lines.at(-1), ['lock free']);
});
