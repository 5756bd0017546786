// serve.sh and its state folder: a folder (or a file in it) that is not
// the server's own is refused with a message, and nothing is written
// through it.  Each case plants something, runs serve.sh (add-user, which
// checks the folder as a start does, or a start) and checks that it was
// refused and that the planted target is unchanged.  The cases with
// another user's files need root (CI runs as root) and make a throwaway
// user.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer } from './server.mjs';
import { idsOf, removeStrangers, stranger } from './stranger.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const build = path.resolve(process.env.PB_WEB_BUILD || path.join(root, 'build'));
const work = path.join(build, 'web-state-test');
const isRoot = process.getuid() === 0;

fs.rmSync(work, { recursive: true, force: true });
fs.mkdirSync(work, { recursive: true, mode: 0o755 });

const strangerIds = () => idsOf(stranger('pbst'));
after(removeStrangers);

function serve(state, args = ['add-user', 'probe']) {
  return spawnSync(path.join(root, 'scripts/serve.sh'), args, {
    env: { ...process.env, PB_WEB_STATE: state, PB_WEB_BUILD: build, PB_WEB_NO_BUILD: '1' },
    input: 'a probe password\n', encoding: 'utf8', timeout: 30000,
  });
}

// A file outside the state that a planted link points at: it must keep
// its text.
function bait(name) {
  const file = path.join(work, `${name}.bait`);
  fs.writeFileSync(file, 'untouched\n');
  return file;
}

let n = 0;
function freshState() {
  n += 1;
  return path.join(work, `case${n}`, 'state');
}

const CASES = [
  { name: 'the state folder is a symbolic link', plant(state) {
      const target = path.join(path.dirname(state), 'elsewhere');
      fs.mkdirSync(target, { recursive: true });
      fs.symlinkSync(target, state);
      return () => assert.deepEqual(fs.readdirSync(target), []);
    }, refused: /is a symbolic link/ },
  { name: 'lighttpd.conf is a planted link', plant(state) {
      const target = bait('conf');
      fs.mkdirSync(state, { recursive: true, mode: 0o700 });
      fs.symlinkSync(target, path.join(state, 'lighttpd.conf'));
      return () => assert.equal(fs.readFileSync(target, 'utf8'), 'untouched\n');
    }, refused: /lighttpd\.conf is a symbolic link/, start: true },
  { name: 'error.log is a planted link', plant(state) {
      const target = bait('log');
      fs.mkdirSync(state, { recursive: true, mode: 0o700 });
      fs.symlinkSync(target, path.join(state, 'error.log'));
      return () => assert.equal(fs.readFileSync(target, 'utf8'), 'untouched\n');
    }, refused: /error\.log is a symbolic link/, start: true },
  { name: 'a session file is a planted link', plant(state) {
      const target = bait('session');
      fs.mkdirSync(path.join(state, 'sessions'), { recursive: true, mode: 0o700 });
      fs.chmodSync(state, 0o700);
      fs.symlinkSync(target, path.join(state, 'sessions', `session-${'0'.repeat(64)}`));
      return () => assert.equal(fs.readFileSync(target, 'utf8'), 'untouched\n');
    }, refused: /session-0+ is a symbolic link/ },
  { name: 'the folder is open to everybody', plant(state) {
      fs.mkdirSync(state, { recursive: true });
      fs.chmodSync(state, 0o777);
      return () => assert.deepEqual(fs.readdirSync(state), []);
    }, refused: /could be changed by other users \(mode 777\)/ },
  { name: 'the folder above can be changed by everybody', plant(state) {
      fs.mkdirSync(path.dirname(state), { recursive: true });
      fs.chmodSync(path.dirname(state), 0o777);
      return () => assert.ok(!fs.existsSync(state));
    }, refused: /above the state folder, can be changed by other users \(mode 777\)/ },
  { name: 'a file serve.sh does not make', plant(state) {
      fs.mkdirSync(state, { recursive: true, mode: 0o700 });
      fs.writeFileSync(path.join(state, 'run-me.sh'), 'echo planted\n');
      return () => assert.ok(!fs.existsSync(path.join(state, 'accounts')));
    }, refused: /run-me\.sh is not one of the files serve\.sh makes/ },
  { name: 'a database of the old layout', plant(state) {
      fs.mkdirSync(state, { recursive: true, mode: 0o700 });
      fs.writeFileSync(path.join(state, 'phonebook.db'), '');
      return () => assert.ok(!fs.existsSync(path.join(state, 'store')));
    }, refused: /older serve\.sh.*move the database files into .*\/store\//s },
  { name: 'another user made the folder first and planted a configuration', root: true, plant(state) {
      const [uid, gid] = strangerIds();
      const parent = path.dirname(state);
      fs.mkdirSync(parent, { recursive: true });
      fs.chmodSync(parent, 0o1777);
      fs.mkdirSync(state, { mode: 0o755 });
      const conf = path.join(state, 'lighttpd.conf');
      fs.writeFileSync(conf, 'server.port = 1\n');
      fs.writeFileSync(path.join(state, 'form-secret'), 'f'.repeat(64));
      for (const file of [state, conf, path.join(state, 'form-secret')]) fs.chownSync(file, uid, gid);
      return () => {
        assert.equal(fs.readFileSync(conf, 'utf8'), 'server.port = 1\n');
        assert.equal(fs.readFileSync(path.join(state, 'form-secret'), 'utf8'), 'f'.repeat(64));
      };
    }, refused: /belongs to user pbst\d+, not to root: another user made it first/, start: true },
  { name: 'a file of another user in the server\'s own folder', root: true, plant(state) {
      const [uid, gid] = strangerIds();
      fs.mkdirSync(state, { recursive: true, mode: 0o700 });
      const secret = path.join(state, 'form-secret');
      fs.writeFileSync(secret, 'f'.repeat(64));
      fs.chownSync(secret, uid, gid);
      return () => assert.equal(fs.readFileSync(secret, 'utf8'), 'f'.repeat(64));
    }, refused: /form-secret belongs to user pbst\d+, not to this server/ },
];

for (const c of CASES) {
  const skip = c.root && !isRoot && 'needs root to make a throwaway user (CI runs as root)';
  test(`refused: ${c.name}`, { skip }, () => {
    const state = freshState();
    const unchanged = c.plant(state);
    const run = serve(state, c.start ? [] : undefined);
    assert.notEqual(run.status, 0, `serve.sh took it: ${run.stdout}`);
    assert.match(run.stderr, c.refused);
    assert.ok(!/Phonebook pages:/.test(run.stdout), run.stdout);
    unchanged();
  });
}

test('a folder serve.sh made is its own: modes, owners, and the configuration moved into place', async () => {
  const state = freshState();
  const run = serve(state);
  assert.equal(run.status, 0, run.stderr);
  // A second run over the same folder takes it, as it is the server's own.
  assert.equal(serve(state, ['add-user', 'second']).status, 0);
  assert.match(fs.readFileSync(path.join(state, 'accounts'), 'utf8'), /^probe:rw:\d+:[0-9a-f]{32}:[0-9a-f]{64}\nsecond:/);
  const server = await startServer({ state, build });
  try {
    const stat = (file) => fs.lstatSync(path.join(state, file));
    const mode = (file) => (stat(file).mode & 0o7777).toString(8);
    const shared = isRoot ? { '.': '750', accounts: '640', 'form-secret': '640', sessions: '770', 'error.log': '660' }
                          : { '.': '700', accounts: '600', 'form-secret': '600', sessions: '700', 'error.log': '600' };
    for (const [file, expected] of Object.entries({ ...shared, 'lighttpd.conf': '600' })) {
      assert.equal(mode(file), expected, file);
      assert.equal(stat(file).uid, process.getuid(), file);
    }
    assert.ok(stat('lighttpd.conf').isFile());
    assert.deepEqual(fs.readdirSync(state).filter((name) => name.includes('.new.')), []);
  } finally {
    await server.stop();
  }
});
