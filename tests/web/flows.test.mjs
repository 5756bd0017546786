// Browser tests of the phonebook pages: scripts/serve.sh serves them over
// the real module and SQLite store, Debian's chromium (headless) walks the
// flows a person would, and the store is checked afterwards.
//
// Environment: PB_WEB_BUILD (the build folder, default build/), CHROMIUM
// (default /usr/bin/chromium).  Screenshots go to <build>/web-test/screenshots.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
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

let server, serverExit, base, browser, page, pagingBook, filledAt;
const dialogs = [];
const pageErrors = [];

// Runs a Lua script on the test's store in an IPC namespace of its own.
function luaOnStore(script) {
  const args = isRoot ? ['-i'] : ['-r', '-i'];
  const run = spawnSync('unshare', [...args, 'lua5.1', path.join(root, 'tests/web', script)],
                        { env: storeEnv, encoding: 'utf8' });
  assert.equal(run.status, 0, `${script}: ${run.stderr}`);
  return run.stdout;
}

async function startFlowsServer() {
  const started = await startServer({ state, build });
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
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    chromiumSandbox: !isRoot,
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
  page = await (await browser.newContext({ viewport: { width: 1000, height: 700 } })).newPage();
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
  await post(() => row.getByRole('button', { name: 'Select' }).click());
  assert.match(await mainText(), /Book “Paging” is selected\./);
  assert.match(await page.locator('tr.selected').innerText(), /Paging\s+selected/);
  await shot('book-list');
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
  for (const name of names) await page.getByRole('checkbox', { name: `Select ${name}` }).check();
  await page.selectOption('#target', { label: 'Friends (1)' });
  const response = await post(() => page.getByRole('button', { name: 'Move' }).click());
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
  await page.getByRole('checkbox', { name: `Select ${names[0]}` }).check();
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
  assert.ok(page.url().includes('sort=modified'), page.url());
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
  await Promise.all([other.waitForURL(/book\.lua/), other.getByRole('button', { name: 'Delete this entry' }).click()]);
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
  assert.ok(text.includes('Nothing was saved. The book or entry does not exist (any more). (result code 1)'), text);
  assert.ok(text.includes('Another page may have deleted it: reload the book list or the book and try again.'), text);
  await editor.close();

  const response = await post(() => page.getByRole('button', { name: 'Delete this entry' }).click());
  assert.equal(response.status(), 404);
  assert.match(await mainText(), /\(result code 1\)/);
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

  await post(() => row.getByRole('button', { name: 'Delete…' }).click());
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
  assert.deepEqual(books, { Phonebook: 5, Friends: 4, Paging: 117, 'Internal numbers': 2 });
  const entry = (name) => lines.find((l) => l[0] === 'entry' && l[3] === name);
  assert.equal(entry('Delta 003'), undefined);
  assert.deepEqual(entry('echo 016 edited').slice(4), ['+49 30 5550016/work/', '3', 'http://images.example/echo.png']);
  assert.deepEqual(entry('Bravo 001').slice(4, 5), ['+49 170 1234567/mobile/42']);
  assert.equal(entry(markup)[1], '1');
  assert.deepEqual(lines.at(-1), ['lock free']);
});
