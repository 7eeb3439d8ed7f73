'use strict';
// What the window tests share: a home folder of their own and the demo server.
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

function tempHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrelund-e2e-'));
  const dirs = {
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_STATE_HOME: path.join(home, '.local', 'state'),
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_RUNTIME_DIR: path.join(home, 'run'),
  };
  for (const d of Object.values(dirs)) fs.mkdirSync(d, { recursive: true, mode: 0o700 });
  return dirs;
}

// Resolves with the server's address and process once it prints the address.
function startDemoServer(binary, env) {
  const proc = spawn(binary, [], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    proc.once('error', reject);
    proc.once('exit', (code) => reject(new Error(`demo server ended (${code})`)));
    readline.createInterface({ input: proc.stdout }).once('line', (url) => resolve({ url: url.trim(), proc }));
  });
}

function pairingLink(serverUrl) {
  return `tavrelund://connect?server=${encodeURIComponent(serverUrl)}&pairingToken=e2e-token`;
}

async function waitForFile(file, timeout) {
  const end = Date.now() + timeout;
  while (!fs.existsSync(file)) {
    if (Date.now() > end) throw new Error(`no ${file}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

module.exports = { tempHome, startDemoServer, pairingLink, waitForFile };
