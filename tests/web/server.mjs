// Starts scripts/serve.sh for a test on a state folder of its own and
// resolves with the address it prints; stop() ends it with Ctrl-C (SIGINT)
// and resolves with its exit.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

export function startServer({ state, build, env = {} }) {
  return new Promise((resolve, reject) => {
    const child = spawn(path.join(root, 'scripts/serve.sh'), [], {
      env: { ...process.env, PB_WEB_STATE: state, PB_WEB_BUILD: build, PB_WEB_NO_BUILD: '1', ...env },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    let output = '';
    const exit = new Promise((done) => child.on('exit', (code, signal) => done({ code, signal, output })));
    const timer = setTimeout(() => reject(new Error(`serve.sh printed no address: ${output}`)), 20000);
    child.stdout.on('data', (chunk) => {
      output += chunk;
      const found = output.match(/http:\/\/127\.0\.0\.1:(\d+)\//);
      if (found) {
        clearTimeout(timer);
        resolve({
          base: found[0], port: Number(found[1]), child, exit,
          stop: () => { if (child.exitCode === null) child.kill('SIGINT'); return exit; },
        });
      }
    });
    child.on('exit', () => { clearTimeout(timer); reject(new Error(`serve.sh ended: ${output}`)); });
  });
}
