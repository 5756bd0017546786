// Accounts and the login for the browser tests: every page but the login
// needs a session, so a test makes an account with `serve.sh add-user`
// before it starts the server, and logs its browser page in first.
//
//   import { addUser, logIn, TEST_USER } from './login.mjs';
//   addUser(state);                       // before scripts/serve.sh starts
//   await logIn(page, base);              // once per browser context
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

export const TEST_USER = { name: 'tester', password: 'correct horse battery' };

// Adds the account (or sets its password) in the state folder of a server
// (PB_WEB_STATE); readOnly makes an account that may only read.
export function addUser(state, { name = TEST_USER.name, password = TEST_USER.password, readOnly = false } = {}) {
  const args = ['add-user', name, ...(readOnly ? ['--read-only'] : [])];
  const run = spawnSync(path.join(root, 'scripts/serve.sh'), args, {
    env: { ...process.env, PB_WEB_STATE: state }, input: `${password}\n`, encoding: 'utf8',
  });
  assert.equal(run.status, 0, `serve.sh add-user ${name}: ${run.stdout}${run.stderr}`);
}

// Removes the account (its sessions end with it).
export function removeUser(state, name) {
  const run = spawnSync(path.join(root, 'scripts/serve.sh'), ['remove-user', name], {
    env: { ...process.env, PB_WEB_STATE: state }, encoding: 'utf8',
  });
  assert.equal(run.status, 0, `serve.sh remove-user ${name}: ${run.stdout}${run.stderr}`);
}

// Logs a playwright page in (its context keeps the session cookie, so
// every page of that context is logged in) and leaves it on the book list.
export async function logIn(page, base, { name = TEST_USER.name, password = TEST_USER.password } = {}) {
  await page.goto(`${base}login.lua`);
  await page.fill('#user', name);
  await page.fill('#password', password);
  const [response] = await Promise.all([
    page.waitForResponse((r) => r.request().method() === 'POST' && r.url().includes('login.lua')),
    page.getByRole('button', { name: 'Log in' }).click(),
  ]);
  assert.equal(response.status(), 303, `login of ${name} answered ${response.status()}`);
  await page.waitForLoadState('load');
  assert.ok(!page.url().includes('login.lua'), page.url());
}
