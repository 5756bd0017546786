// Another local user for the tests that show what a user other than the
// server's can do: made with useradd when the tests run as root (as CI
// does), removed with remove(); tests that need one skip otherwise.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';

const made = new Map();

// The name of a throwaway system user (no home, no login shell), made on
// the first call for this prefix.
export function stranger(prefix) {
  if (made.has(prefix)) return made.get(prefix);
  const name = `${prefix}${process.pid % 100000}`;
  const run = spawnSync('useradd', ['--system', '--no-create-home', '--shell', '/usr/sbin/nologin', name],
                        { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  made.set(prefix, name);
  return name;
}

// [uid, gid] of a user.
export function idsOf(name) {
  const id = (flag) => Number(spawnSync('id', [flag, name], { encoding: 'utf8' }).stdout.trim());
  return [id('-u'), id('-g')];
}

// Runs a command as the user.
export function runAs(name, command, args, options = {}) {
  return spawnSync('runuser', ['-u', name, '--', command, ...args], { encoding: 'utf8', ...options });
}

export function removeStrangers() {
  for (const name of made.values()) spawnSync('userdel', [name]);
  made.clear();
}
