// The pages as a service: the login (wrong passwords, throttling, forged
// and expired sessions, logout, a new password, read-only accounts), the
// Host and cross-site checks, tokens bound to a session and to the state a
// form showed (a book id given to a new book, two edits of one entry), the
// state folder that serve.sh refuses to adopt, and, as root, the service
// user that lighttpd and the pages run as, and another local user who can
// neither change the books nor read the state.  Plain HTTP requests, no
// browser.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { addUser, removeUser, TEST_USER } from './login.mjs';
import { startServer } from './server.mjs';
import { removeStrangers, runAs, stranger } from './stranger.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = path.resolve(process.env.PB_WEB_BUILD || path.join(root, 'build'));
const work = path.join(build, 'web-security-test');
const state = path.join(work, 'state');
const isRoot = process.getuid() === 0;
const serviceUser = process.env.PB_WEB_USER || 'www-data';
const storeEnv = {
  ...process.env,
  PHONEBOOK_DB: path.join(state, 'store', 'phonebook.db'),
  LUA_CPATH: path.join(build, '?.so'),
};

let server;
let port;

// One request; form is an object or a list of [name, value] pairs.
function request(method, page, { cookie, form, headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const body = form ? new URLSearchParams(form).toString() : undefined;
    const all = { Host: `127.0.0.1:${port}`, ...headers };
    if (cookie) all.Cookie = `pb_session=${cookie}`;
    if (body !== undefined) {
      all['Content-Type'] = 'application/x-www-form-urlencoded';
      all['Content-Length'] = Buffer.byteLength(body);
    }
    const req = http.request({ host: '127.0.0.1', port, method, path: `/${page}`, headers: all }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { text += chunk; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

function unescapeHtml(text) {
  return text.replace(/&quot;/g, '"').replace(/&#39;/g, "'").replace(/&lt;/g, '<').replace(/&gt;/g, '>')
    .replace(/&amp;/g, '&');
}

// The forms of a page: {action, fields: [[name, value], ...]} with every
// input that has a value (checkboxes only when checked), in page order.
function formsOf(html) {
  const forms = [];
  for (const [, attributes, inner] of html.matchAll(/<form([^>]*)>([\s\S]*?)<\/form>/g)) {
    const action = unescapeHtml((attributes.match(/action="([^"]*)"/) || [])[1] || '');
    const fields = [];
    for (const [input] of inner.matchAll(/<input[^>]*>/g)) {
      const name = input.match(/name="([^"]*)"/);
      if (!name) continue;
      if (/type="checkbox"/.test(input) && !/ checked/.test(input)) continue;
      fields.push([unescapeHtml(name[1]), unescapeHtml((input.match(/value="([^"]*)"/) || [])[1] || '')]);
    }
    forms.push({ action, fields });
  }
  return forms;
}

function formFor(html, action, hasField) {
  const found = formsOf(html).find((f) => f.action === action && (!hasField || f.fields.some(hasField)));
  assert.ok(found, `no form for ${action} in ${html}`);
  return found;
}

function withFields(fields, changes) {
  const list = fields.filter(([name]) => !(name in changes));
  for (const [name, value] of Object.entries(changes)) list.push([name, value]);
  return list;
}

async function logIn(name = TEST_USER.name, password = TEST_USER.password) {
  const answer = await request('POST', 'login.lua', { form: { user: name, password, next: 'index.lua' } });
  assert.equal(answer.status, 303, answer.body);
  const cookie = /pb_session=([0-9a-f]{64})/.exec(answer.headers['set-cookie']?.join('\n') || '');
  assert.ok(cookie, `no session cookie: ${JSON.stringify(answer.headers)}`);
  return cookie[1];
}

// Runs Lua on the test's store (its own IPC namespace, as the flows do).
function luaOnStore(code) {
  const args = isRoot ? ['-i'] : ['-r', '-i'];
  const run = spawnSync('unshare', [...args, 'lua5.1', '-e', code], { env: storeEnv, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return run.stdout;
}

function bookNames() {
  return luaOnStore('local pb = require "libphonebooklua" for _, b in ipairs(pb.get_book_list()) do ' +
                    'print(b.id .. "\\t" .. b.name) end').trim().split('\n').map((l) => l.split('\t'));
}

function asStranger(command, args) {
  return runAs(stranger('pbweb'), command, args);
}

before(async () => {
  fs.rmSync(work, { recursive: true, force: true });
  fs.mkdirSync(work, { recursive: true });
  addUser(state);
  server = await startServer({ state, build });
  port = server.port;
});

after(async () => {
  if (server) await server.stop();
  removeStrangers();
});

test('every page but the login needs a session: none, forged, expired, logged out', async () => {
  let answer = await request('GET', 'book.lua?book=0');
  assert.equal(answer.status, 303);
  assert.equal(answer.headers.location, 'login.lua?next=book.lua%3Fbook%3D0');
  assert.equal((await request('GET', 'login.lua')).status, 200);

  const forged = createHash('sha256').update('forged').digest('hex');
  assert.equal((await request('GET', 'index.lua', { cookie: forged })).status, 303);

  const cookie = await logIn();
  answer = await request('GET', 'index.lua', { cookie });
  assert.equal(answer.status, 200);
  assert.match(answer.body, /Phonebook/);

  // The server keeps the hash of the cookie only.
  const sessions = fs.readdirSync(path.join(state, 'sessions'));
  const key = createHash('sha256').update(cookie).digest('hex');
  assert.ok(sessions.includes(`session-${key}`), sessions.join(' '));
  assert.ok(!sessions.some((name) => name.includes(cookie)));
  const sessionFile = path.join(state, 'sessions', `session-${key}`);
  assert.ok(!fs.readFileSync(sessionFile, 'utf8').includes(cookie));

  // A change without a session is refused, and nothing is changed.
  const rename = formFor(answer.body, 'book-rename.lua', ([n, v]) => n === 'book' && v === '0');
  answer = await request('POST', 'book-rename.lua', { form: withFields(rename.fields, { name: 'No login' }) });
  assert.equal(answer.status, 401);
  assert.match(answer.body, /not logged in.*nothing was changed/s);

  // Logout ends the session on the server, not only in the browser.
  const logout = formFor((await request('GET', 'index.lua', { cookie })).body, 'logout.lua');
  answer = await request('POST', 'logout.lua', { cookie, form: logout.fields });
  assert.equal(answer.status, 303);
  assert.equal(answer.headers.location, 'login.lua?note=out');
  assert.match(answer.headers['set-cookie'].join('\n'), /pb_session=; Path=\/; Max-Age=0; HttpOnly; SameSite=Strict/);
  assert.equal((await request('GET', 'index.lua', { cookie })).status, 303);
  assert.ok(!fs.existsSync(sessionFile));

  // An expired session is refused and removed.
  const other = await logIn();
  const otherFile = path.join(state, 'sessions', `session-${createHash('sha256').update(other).digest('hex')}`);
  const [user, stamp] = fs.readFileSync(otherFile, 'utf8').split(' ');
  fs.writeFileSync(otherFile, `${user} ${stamp} ${Math.floor(Date.now() / 1000) - 1}\n`);
  assert.equal((await request('GET', 'index.lua', { cookie: other })).status, 303);
  assert.ok(!fs.existsSync(otherFile));
  assert.deepEqual(bookNames().find((b) => b[0] === '0'), ['0', 'Phonebook']);
});

test('the session cookie is HttpOnly, SameSite=Strict and Secure behind https', async () => {
  const answer = await request('POST', 'login.lua', { form: { user: TEST_USER.name, password: TEST_USER.password } });
  const header = answer.headers['set-cookie'].join('\n');
  assert.match(header, /^pb_session=[0-9a-f]{64}; Path=\/; Max-Age=43200; HttpOnly; SameSite=Strict$/);
  // Over TLS (HTTPS=on from the server, or a proxy's https address) the
  // cookie is Secure: checked on the helper, as this server has no TLS.
  const run = spawnSync('lua5.1', ['-e', 'print(require("pbweb.sessions").set_cookie("c", true))'],
                        { env: { ...process.env, LUA_PATH: `${root}/web/lib/?.lua;;` }, encoding: 'utf8' });
  assert.match(run.stdout, /; Secure$/m);
});

test('wrong passwords are refused and throttled; the right one then waits too', async () => {
  for (let i = 1; i <= 5; i += 1) {
    const answer = await request('POST', 'login.lua', { form: { user: 'thrott', password: `wrong ${i}` } });
    assert.equal(answer.status, 401, `try ${i}`);
    assert.match(answer.body, /The user name or the password is wrong\./);
  }
  addUser(state, { name: 'thrott', password: 'the right password' });
  const answer = await request('POST', 'login.lua', { form: { user: 'thrott', password: 'the right password' } });
  assert.equal(answer.status, 429);
  assert.ok(Number(answer.headers['retry-after']) > 0 && Number(answer.headers['retry-after']) <= 30);
  assert.match(answer.body, /Too many failed logins for thrott: wait \d+ seconds/);
  assert.equal(answer.headers['set-cookie'], undefined);
  // Another name is not held up by it.
  await logIn();
});

test('a new password ends the sessions of the old one, and a removed account its sessions', async () => {
  addUser(state, { name: 'changer', password: 'first password' });
  const cookie = await logIn('changer', 'first password');
  assert.equal((await request('GET', 'index.lua', { cookie })).status, 200);
  addUser(state, { name: 'changer', password: 'second password' });
  assert.equal((await request('GET', 'index.lua', { cookie })).status, 303);
  const login = await request('POST', 'login.lua', { form: { user: 'changer', password: 'first password' } });
  assert.equal(login.status, 401);
  const second = await logIn('changer', 'second password');
  removeUser(state, 'changer');
  assert.equal((await request('GET', 'index.lua', { cookie: second })).status, 303);
  assert.equal((await request('POST', 'login.lua', { form: { user: 'changer', password: 'second password' } })).status, 401);
  assert.doesNotMatch(fs.readFileSync(path.join(state, 'accounts'), 'utf8'), /^changer:/m);
});

test('a read-only account reads the books and changes nothing', async () => {
  addUser(state, { name: 'viewer', password: 'only looking', readOnly: true });
  const cookie = await logIn('viewer', 'only looking');
  const page = await request('GET', 'index.lua', { cookie });
  assert.equal(page.status, 200);
  assert.match(page.body, /viewer \(read-only\)/);
  const rename = formFor(page.body, 'book-rename.lua', ([n, v]) => n === 'book' && v === '0');
  const answer = await request('POST', 'book-rename.lua', { cookie, form: withFields(rename.fields, { name: 'Viewed' }) });
  assert.equal(answer.status, 403);
  assert.match(answer.body, /may only read the phonebook, so nothing was changed/);
  assert.deepEqual(bookNames().find((b) => b[0] === '0'), ['0', 'Phonebook']);
});

test('a foreign Host is not served, and a cross-site POST changes nothing', async () => {
  const cookie = await logIn();
  for (const host of ['evil.example', `evil.example:${port}`, `localhost.evil.example:${port}`, `127.0.0.1:${port + 1}`]) {
    const answer = await request('GET', 'index.lua', { cookie, headers: { Host: host } });
    assert.equal(answer.status, 421, host);
    assert.ok(!answer.body.includes('name="token"'), `${host} got a page with tokens`);
  }
  const page = (await request('GET', 'index.lua', { cookie })).body;
  const rename = formFor(page, 'book-rename.lua', ([n, v]) => n === 'book' && v === '1');
  const fields = withFields(rename.fields, { name: 'Taken over' });
  for (const headers of [{ Origin: 'http://evil.example' }, { Origin: 'null' }, { 'Sec-Fetch-Site': 'cross-site' },
                         { 'Sec-Fetch-Site': 'same-site' }]) {
    const answer = await request('POST', 'book-rename.lua', { cookie, form: fields, headers });
    assert.equal(answer.status, 403, JSON.stringify(headers));
    assert.match(answer.body, /sent from another site/);
  }
  assert.deepEqual(bookNames().find((b) => b[0] === '1'), ['1', 'Friends']);
  // The same form from the pages' own origin goes through.
  const answer = await request('POST', 'book-rename.lua', {
    cookie, form: fields, headers: { Origin: `http://127.0.0.1:${port}`, 'Sec-Fetch-Site': 'same-origin' },
  });
  assert.equal(answer.status, 303, answer.body);
  assert.deepEqual(bookNames().find((b) => b[0] === '1'), ['1', 'Taken over']);
});

test('a token fits its own session and form only', async () => {
  const first = await logIn();
  const second = await logIn();
  const page = (await request('GET', 'index.lua', { cookie: first })).body;
  const rename = formFor(page, 'book-rename.lua', ([n, v]) => n === 'book' && v === '0');
  let answer = await request('POST', 'book-rename.lua', { cookie: second, form: withFields(rename.fields, { name: 'X' }) });
  assert.equal(answer.status, 403);
  assert.match(answer.body, /token is missing or wrong/);
  // The token of book 0's form does not rename book 1.
  answer = await request('POST', 'book-rename.lua', {
    cookie: first, form: withFields(rename.fields, { book: '1', name: 'X' }),
  });
  assert.equal(answer.status, 403);
  assert.deepEqual(bookNames().filter((b) => b[1] === 'X'), []);
});

test('a confirmation sent after its book was deleted and the id given to a new book deletes nothing', async () => {
  const cookie = await logIn();
  let page = (await request('GET', 'index.lua', { cookie })).body;
  const create = formFor(page, 'book-create.lua');
  let answer = await request('POST', 'book-create.lua', { cookie, form: withFields(create.fields, { name: 'Old', copy: '-1' }) });
  assert.equal(answer.status, 303);
  const id = bookNames().find((b) => b[1] === 'Old')[0];
  page = (await request('GET', 'index.lua', { cookie })).body;
  const deleteForm = formFor(page, 'book-delete.lua', ([n, v]) => n === 'book' && v === id);
  const renameForm = formFor(page, 'book-rename.lua', ([n, v]) => n === 'book' && v === id);
  answer = await request('POST', 'book-delete.lua', { cookie, form: deleteForm.fields });
  assert.equal(answer.status, 200);
  assert.match(answer.body, /Delete book “Old”/);
  const confirmation = formFor(answer.body, 'book-delete.lua', ([n]) => n === 'confirm');

  // Meanwhile the book goes and a new one with an entry gets its id.
  const made = luaOnStore(`local pb = require "libphonebooklua"
    pb.delete_book(${id})
    local rc, id = pb.create_book("New", -1)
    assert(rc == 0)
    assert(pb.write_entry({ name = "Kept", numbers = { { number = "1" } } }, id) == 0)
    print(id)`).trim();
  assert.equal(made, id, 'the store gave the new book the old id');

  for (const [script, fields] of [['book-delete.lua', confirmation.fields],
                                  ['book-rename.lua', withFields(renameForm.fields, { name: 'Renamed' })]]) {
    answer = await request('POST', script, { cookie, form: fields });
    assert.equal(answer.status, 409, `${script}: ${answer.body}`);
    assert.match(answer.body, /Nothing was changed: the book changed since the page was shown: its name was “Old” and is “New” now/);
    assert.match(answer.body, /href="index.lua">Reload the book list</);
  }
  assert.deepEqual(bookNames().find((b) => b[0] === id), [id, 'New']);
  const entries = luaOnStore(`local pb = require "libphonebooklua" print(#pb.read_book(0, 0, 0, ${id}))`).trim();
  assert.equal(entries, '1');
});

test('an import form shown before its book was replaced imports nothing', async () => {
  const cookie = await logIn();
  const made = luaOnStore('local pb = require "libphonebooklua" local rc, id = pb.create_book("Import here", -1) print(id)').trim();
  const page = await request('GET', `import.lua?book=${made}`, { cookie });
  assert.equal(page.status, 200, page.body);
  const upload = formFor(page.body, `import.lua?book=${made}`);
  const again = luaOnStore(`local pb = require "libphonebooklua"
    pb.delete_book(${made})
    local rc, id = pb.create_book("Someone else's", -1)
    print(id)`).trim();
  assert.equal(again, made, 'the store gave the new book the old id');
  const body = new FormData();
  for (const [name, value] of upload.fields) body.append(name, value);
  body.append('format', 'vcard');
  body.append('file', new Blob(['BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Imported\r\nTEL:+1 555 0100\r\nEND:VCARD\r\n']),
              'card.vcf');
  const answer = await fetch(`http://127.0.0.1:${port}/import.lua?book=${made}`,
                             { method: 'POST', body, headers: { Cookie: `pb_session=${cookie}` }, redirect: 'manual' });
  const text = await answer.text();
  assert.equal(answer.status, 409, text);
  assert.match(text, /the book was “Import here” when the form was shown and is “Someone else(&#39;|')s” now/);
  assert.equal(luaOnStore(`local pb = require "libphonebooklua" print(#pb.read_book(0, 0, 0, ${made}))`).trim(), '0');
});

test('the second of two edits of one entry is refused, and the first one is kept', async () => {
  const cookie = await logIn();
  const made = luaOnStore(`local pb = require "libphonebooklua"
    assert(pb.write_entry({ name = "Shared", numbers = { { number = "+1 555 0001" } } }, 0) == 0)
    for _, e in ipairs(pb.read_book(0, 0, 0, 0)) do if e.name == "Shared" then print(e.uid) end end`).trim();
  const edit = `edit.lua?book=0&uid=${made}`;
  const first = formFor((await request('GET', edit, { cookie })).body, 'edit.lua');
  const second = formFor((await request('GET', edit, { cookie })).body, 'edit.lua');

  // The first person adds a number in the empty row (row 2).
  let answer = await request('POST', 'edit.lua', {
    cookie, form: withFields(first.fields, { n2_number: '+1 555 0002', save: '1' }),
  });
  assert.equal(answer.status, 303, answer.body);
  // The second one renames the entry from the form shown before that.
  answer = await request('POST', 'edit.lua', { cookie, form: withFields(second.fields, { name: 'Shared renamed', save: '1' }) });
  assert.equal(answer.status, 409, answer.body);
  assert.match(answer.body, /Nothing was changed: the entry changed since the page was shown: its numbers, e-mail addresses or other fields/);
  assert.match(answer.body, new RegExp(`href="edit.lua\\?book=0&amp;uid=${made}(&amp;[^"]*)?">Reload the entry<`));
  const stored = luaOnStore(`local pb = require "libphonebooklua"
    local e = pb.read_entry_by_uid(${made}, 0)
    print(e.name) for _, n in ipairs(e.numbers) do print(n.number) end`).trim().split('\n');
  assert.deepEqual(stored, ['Shared', '+1 555 0001', '+1 555 0002']);

  // A delete form shown before the change is refused as well.
  const entryPage = formFor((await request('GET', `entry.lua?book=0&uid=${made}`, { cookie })).body, 'entry-delete.lua');
  luaOnStore(`local pb = require "libphonebooklua"
    assert(pb.write_entry({ uid = ${made}, name = "Shared again" }, 0) == 0)`);
  answer = await request('POST', 'entry-delete.lua', { cookie, form: entryPage.fields });
  assert.equal(answer.status, 409);
  assert.match(answer.body, /its name was “Shared” and is “Shared again” now/);
  assert.ok(luaOnStore(`local pb = require "libphonebooklua" print(pb.read_entry_by_uid(${made}, 0).name)`).includes('Shared again'));
});

test('no token outlives the server: after a restart the old forms are refused', async () => {
  const cookie = await logIn();
  const page = (await request('GET', 'index.lua', { cookie })).body;
  const rename = formFor(page, 'book-rename.lua', ([n, v]) => n === 'book' && v === '0');
  const secret = fs.readFileSync(path.join(state, 'form-secret'), 'utf8');
  await server.stop();
  server = await startServer({ state, build });
  port = server.port;
  assert.notEqual(fs.readFileSync(path.join(state, 'form-secret'), 'utf8'), secret);
  const answer = await request('POST', 'book-rename.lua', { cookie, form: withFields(rename.fields, { name: 'Old form' }) });
  assert.equal(answer.status, 403);
  assert.deepEqual(bookNames().find((b) => b[0] === '0'), ['0', 'Phonebook']);
});

test('as root, lighttpd and the pages run as the service user', { skip: !isRoot && 'needs root (CI runs as root)' }, async () => {
  // Processes as [user, pid, parent pid, command line].
  const ps = () => spawnSync('ps', ['-eo', 'user:32,pid,ppid,args'], { encoding: 'utf8' }).stdout.trim().split('\n')
    .slice(1).map((line) => line.trim().split(/\s+/)).map(([user, pid, ppid, ...args]) => [user, pid, ppid, args.join(' ')]);
  const servers = ps().filter(([, , ppid, args]) => ppid === String(server.child.pid) && args.startsWith('lighttpd '));
  assert.equal(servers.length, 1, ps().map((p) => p.join(' ')).join('\n'));
  assert.equal(servers[0][0], serviceUser, servers[0].join(' '));
  // A login takes about a second of PBKDF2: long enough to see the page.
  const login = request('POST', 'login.lua', { form: { user: TEST_USER.name, password: TEST_USER.password } });
  let seen;
  for (let i = 0; i < 100 && !seen; i += 1) {
    seen = ps().find(([, , ppid, args]) => ppid === servers[0][1] && args.endsWith('/web/pages/login.lua'));
    if (!seen) await new Promise((r) => setTimeout(r, 20));
  }
  assert.equal((await login).status, 303);
  assert.ok(seen, 'the login page was not seen running');
  assert.equal(seen[0], serviceUser, seen.join(' '));
});

test('as root, another local user can neither change the books nor read the state', { skip: !isRoot && 'needs root to make a throwaway user' }, async () => {
  const script = `const http = require('node:http');
    const body = 'book=0&name=Stolen';
    const req = http.request({ host: '127.0.0.1', port: ${port}, method: 'POST', path: '/book-rename.lua',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded', 'Content-Length': body.length } },
      (res) => { console.log(res.statusCode); res.resume(); });
    req.end(body);`;
  const run = asStranger(process.execPath, ['-e', script]);
  assert.equal(run.stdout.trim(), '401', run.stderr);
  for (const file of ['accounts', 'form-secret', 'sessions', 'store/phonebook.db', 'lighttpd.conf']) {
    const read = asStranger('cat', [path.join(state, file)]);
    assert.notEqual(read.status, 0, `${file} is readable by another user`);
  }
  assert.notEqual(asStranger('touch', [path.join(state, 'planted')]).status, 0);
  assert.deepEqual(bookNames().find((b) => b[0] === '0'), ['0', 'Phonebook']);
});
