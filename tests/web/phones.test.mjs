// The pages that phones and PBXs fetch, from scripts/serve.sh over the real
// module and store: every directory feed (root element, entries, escaping,
// Cisco's pages), the caller-ID lookup, the feed key, and every command
// and URL of the README's section "Phones and caller ID".
//
// Environment: PB_WEB_BUILD (the build folder, default build/).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = path.resolve(process.env.PB_WEB_BUILD || path.join(root, 'build'));
const work = path.join(build, 'web-test-phones');
const state = path.join(work, 'state');
const isRoot = process.getuid() === 0;
const storeEnv = {
  ...process.env,
  PHONEBOOK_DB: path.join(state, 'store', 'phonebook.db'),
  PHONEBOOK_PHONES_DIR: path.join(state, 'phones'),
  LUA_CPATH: path.join(build, '?.so'),
};

let server, base, book;

// Runs a command over the server's store in an IPC namespace of its own,
// after `pbstore init` has made that namespace's selection segment.
function onStore(command, { allowFailure = false } = {}) {
  const args = isRoot ? ['-i'] : ['-r', '-i'];
  const run = spawnSync('unshare', [...args, 'sh', '-c', '"$0" init >/dev/null && exec "$@"',
                                    path.join(build, 'pbstore'), ...command],
                        { env: storeEnv, encoding: 'utf8', cwd: root });
  if (!allowFailure) assert.equal(run.status, 0, `${command.join(' ')}: ${run.stdout}${run.stderr}`);
  return run;
}

function startServer() {
  return new Promise((resolve, reject) => {
    server = spawn(path.join(root, 'scripts/serve.sh'), [], {
      env: { ...process.env, PB_WEB_STATE: state, PB_WEB_BUILD: build, PB_WEB_NO_BUILD: '1' },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let output = '';
    const timer = setTimeout(() => reject(new Error(`serve.sh printed no address: ${output}`)), 20000);
    server.stdout.on('data', (chunk) => {
      output += chunk;
      const found = output.match(/http:\/\/127\.0\.0\.1:(\d+)\//);
      if (found) { clearTimeout(timer); resolve(found[0]); }
    });
    server.on('exit', () => { clearTimeout(timer); reject(new Error(`serve.sh ended: ${output}`)); });
  });
}

const key = () => readFileSync(path.join(state, 'phones', 'feed-key'), 'utf8').trim();

async function get(url) {
  const response = await fetch(url, { redirect: 'manual' });
  return { status: response.status, type: response.headers.get('content-type'), body: await response.text() };
}

// A small check of XML well-formedness: every tag closed in order, text and
// attribute values without a raw '<' or a bare '&'.  Returns the root's name.
function checkXml(body) {
  assert.match(body, /^<\?xml version="1\.0" encoding="UTF-8"\?>\n/);
  const stack = [];
  let rootName;
  const rest = body.replace(/^<\?xml[^>]*\?>/, '');
  const tokens = rest.split(/(<[^>]*>)/);
  for (const token of tokens) {
    if (!token.startsWith('<')) {
      assert.doesNotMatch(token, /[<>]|&(?!(amp|lt|gt|quot|apos);)/, `text ${token}`);
      continue;
    }
    const end = token.match(/^<\/([\w:-]+)\s*>$/);
    if (end) { assert.equal(stack.pop(), end[1], `end tag ${token}`); continue; }
    const start = token.match(/^<([\w:-]+)((?:\s+[\w:-]+=(?:"[^"<]*"|'[^'<]*'))*)\s*(\/?)>$/);
    assert.ok(start, `a well-formed tag: ${token}`);
    for (const value of start[2].match(/=("[^"]*"|'[^']*')/g) || []) {
      assert.doesNotMatch(value, /&(?!(amp|lt|gt|quot|apos);)/, `attribute ${value}`);
    }
    if (!rootName) rootName = start[1]; else assert.ok(stack.length > 0, `one root element: ${token}`);
    if (!start[3]) stack.push(start[1]);
  }
  assert.deepEqual(stack, [], 'every element closed');
  return rootName;
}

const count = (body, tag) => (body.match(new RegExp(`<${tag}[ >/]`, 'g')) || []).length;

before(async () => {
  rmSync(work, { recursive: true, force: true });
  mkdirSync(work, { recursive: true });
  base = await startServer();
  book = Number(onStore(['lua5.1', path.join(root, 'tests/web/fill_phone_book.lua')]).stdout.trim());
});

after(() => {
  if (server && server.exitCode === null) server.kill('SIGINT');
});

const feedUrl = (format, extra = '') => `${base}directory.lua?format=${format}&book=${book}&key=${key()}${extra}`;
const tom = '&lt;Tom &amp; &quot;Jerry&quot;&gt;';

test('every feed: its root element, its entries and the escaped name', async () => {
  const cases = [
    // format, root, entry element, entries of the book, the name as the format writes it
    ['yealink', 'YealinkIPPhoneDirectory', 'DirectoryEntry', 41, `<Name>${tom}</Name>`],
    ['generic', 'IPPhoneDirectory', 'DirectoryEntry', 41, `<Name>${tom}</Name>`],
    ['snom', 'tbook', 'contact', 41, '<first_name>&lt;Tom &amp;</first_name><last_name>&quot;Jerry&quot;&gt;</last_name>'],
    ['grandstream', 'AddressBook', 'Contact', 41, '<FirstName>&lt;Tom &amp;</FirstName><LastName>&quot;Jerry&quot;&gt;</LastName>'],
    ['polycom', 'directory', 'item', 43, '<ln>&quot;Jerry&quot;&gt;</ln><fn>&lt;Tom &amp;</fn><ct>+49 30 1234567</ct><sd>4</sd>'],
    ['cisco', 'CiscoIPPhoneDirectory', 'DirectoryEntry', 32, `<Name>${tom} (work)</Name><Telephone>+49 30 1234567</Telephone>`],
  ];
  for (const [format, rootName, entry, entries, name] of cases) {
    const { status, type, body } = await get(feedUrl(format));
    assert.equal(status, 200, `${format}: ${body}`);
    assert.equal(type, 'text/xml; charset=utf-8', format);
    assert.equal(checkXml(body), rootName, format);
    assert.equal(count(body, entry), entries, `${format} entries`);
    assert.ok(body.includes(name), `${format} holds ${name}:\n${body.slice(0, 600)}`);
    assert.ok(!body.includes('<Tom'), `${format} escapes the name`);
  }
  const snom = (await get(feedUrl('snom'))).body;
  for (const type of ['business', 'mobile', 'sip', 'home']) assert.ok(snom.includes(`type='${type}'`), type);
  const grandstream = (await get(feedUrl('grandstream'))).body;
  assert.ok(grandstream.includes('<name>Feeds &amp; &lt;Co&gt;</name>'), 'the group is the book, escaped');
});

test('the Cisco feed comes in pages of 32, linked by a Next and a Previous soft key', async () => {
  const first = (await get(feedUrl('cisco'))).body;
  assert.ok(first.includes('<Prompt>Page 1 of 2</Prompt>'));
  const next = first.match(/<Name>Next<\/Name><URL>([^<]*)<\/URL>/);
  assert.ok(next, first);
  const url = next[1].replace(/&amp;/g, '&');
  assert.ok(url.startsWith(base), `an absolute link to this server: ${url}`);
  const second = await get(url);
  assert.equal(second.status, 200);
  assert.equal(checkXml(second.body), 'CiscoIPPhoneDirectory');
  assert.equal(count(second.body, 'DirectoryEntry'), 11);
  assert.ok(second.body.includes('<Name>Previous</Name>') && !second.body.includes('<Name>Next</Name>'));
  assert.ok(second.body.includes('Caller 40'));
});

test('without book= a feed holds every book', async () => {
  const { status, body } = await get(`${base}directory.lua?format=yealink&key=${key()}`);
  assert.equal(status, 200);
  assert.ok(body.includes('<Name>Ada Example</Name>') && body.includes('<Name>Edsger Example</Name>') &&
            body.includes('Caller 01'), body.slice(0, 400));
});

test('a wrong or missing key gets 403; a wrong format or book 400 or 404', async () => {
  for (const url of [`${base}directory.lua?format=snom&key=${'0'.repeat(64)}`, `${base}directory.lua?format=snom`,
                     `${base}lookup.lua?number=1234&key=x`, `${base}lookup.lua?number=1234`]) {
    const { status, body } = await get(url);
    assert.equal(status, 403, url);
    assert.ok(!body.includes(key()), 'the answer does not show the key');
  }
  assert.equal((await get(`${base}directory.lua?format=nokia&key=${key()}`)).status, 400);
  assert.equal((await get(`${base}directory.lua?format=snom&book=x&key=${key()}`)).status, 400);
  assert.equal((await get(`${base}directory.lua?format=snom&book=77&key=${key()}`)).status, 404);
});

test('the lookup answers the name in plain text, 404 and an empty body when unknown, JSON on request', async () => {
  // A PBX sends the number as it is: a leading + unencoded.
  let answer = await get(`${base}lookup.lua?number=+49 30 1234567&key=${key()}`);
  assert.deepEqual([answer.status, answer.type, answer.body], [200, 'text/plain; charset=utf-8', '<Tom & "Jerry">\n']);
  answer = await get(`${base}lookup.lua?number=%2B49%20(0)30%2012%2034%20567&key=${key()}`);
  assert.equal(answer.body, '<Tom & "Jerry">\n');
  answer = await get(`${base}lookup.lua?number=+49 89 7654321&key=${key()}`);
  assert.deepEqual([answer.status, answer.body], [404, '']);
  answer = await get(`${base}lookup.lua?number=**11&key=${key()}&format=json`);
  assert.equal(answer.type, 'application/json');
  const found = JSON.parse(answer.body);
  // Book 0's door and the test book's Tom both have **11: the lower book wins.
  assert.deepEqual([found.found, found.name, found.book, found.match], [true, 'Front door', 0, 'exact']);
  assert.equal((await get(`${base}lookup.lua?key=${key()}`)).status, 400);
});

// The README's section, as a user would run it on the server's store.
function readmeSection() {
  const text = readFileSync(path.join(root, 'README.md'), 'utf8');
  const start = text.indexOf('\n## Phones and caller ID\n');
  assert.ok(start >= 0, 'the README has the section');
  const end = text.indexOf('\n## ', start + 5);
  return text.slice(start, end);
}

function shellWords(line) {
  const words = [];
  const pattern = /"([^"]*)"|'([^']*)'|(\S+)/g;
  let m;
  while ((m = pattern.exec(line))) words.push(m[1] ?? m[2] ?? m[3]);
  return words;
}

test('every command and URL of the README section runs', async () => {
  const section = readmeSection();
  const commands = section.split('\n').filter((line) => /^ {4}\S/.test(line)).map((line) => line.trim());
  const example = 'http://192.0.2.10:8080/';
  assert.ok(commands.length >= 10, commands.join('\n'));
  let printedUrls = [];
  for (const command of commands) {
    const words = shellWords(command);
    if (words[0] === 'scripts/serve.sh') {
      const before = key();
      const run = spawnSync(path.join(root, words[0]), words.slice(1),
                            { env: { ...process.env, PB_WEB_STATE: state, PB_WEB_BUILD: build, PB_WEB_NO_BUILD: '1' },
                              encoding: 'utf8' });
      assert.equal(run.status, 0, `${command}: ${run.stderr}`);
      assert.notEqual(key(), before, 'a new key');
      assert.equal((await get(`${base}directory.lua?format=snom&key=${before}`)).status, 403, 'the old key stops');
      assert.equal((await get(`${base}directory.lua?format=snom&key=${key()}`)).status, 200, 'the new key works');
      continue;
    }
    assert.equal(words[0], 'build/pbl', command);
    const run = onStore([path.join(build, 'pbl'), ...words.slice(1).map((w) => w.replace(example, base))]);
    if (words[1] === 'feeds') printedUrls = run.stdout.trim().split('\n');
    if (words[1] === 'lookup') assert.match(run.stdout, /Ada Example/, command);
  }
  rmSync(path.join(root, 'book.vcf'), { force: true });
  // The URLs pbl printed, and those of the section's table.
  assert.equal(printedUrls.length, 6 * 4 + 1, printedUrls.join('\n'));
  const tableUrls = [...section.matchAll(/`(http:\/\/192\.0\.2\.10:8080\/[^`]*)`/g)].map((m) => m[1]);
  assert.equal(tableUrls.length, 7);
  for (const url of [...printedUrls, ...tableUrls]) {
    const real = url.replace(example, base).replace('KEY', key()).replace('${caller_id_number}', '+442079460018')
      .replace(/key=[0-9a-f]{64}/, `key=${key()}`);
    const { status, type, body } = await get(real);
    assert.equal(status, 200, `${real}: ${body}`);
    if (real.includes('lookup.lua')) assert.equal(body, 'Ada Example\n');
    else { assert.equal(type, 'text/xml; charset=utf-8'); checkXml(body); }
  }
});
