'use strict';
// A small W3C WebDriver client for WebKitWebDriver, over plain HTTP on loopback.
const { spawn } = require('node:child_process');
const fs = require('node:fs');

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

// The TCP port process `pid` listens on, read from its own sockets; 0 while it does not listen.
function listeningPort(pid) {
  let inodes;
  try {
    inodes = new Set(fs.readdirSync(`/proc/${pid}/fd`)
      .map((fd) => { try { return fs.readlinkSync(`/proc/${pid}/fd/${fd}`); } catch (e) { return ''; } })
      .map((target) => /^socket:\[(\d+)\]$/.exec(target))
      .filter(Boolean)
      .map((m) => m[1]));
  } catch (e) {
    return 0;
  }
  for (const table of ['tcp', 'tcp6']) {
    let text = '';
    try {
      text = fs.readFileSync(`/proc/${pid}/net/${table}`, 'utf8');
    } catch (e) {
      continue;
    }
    for (const line of text.split('\n').slice(1)) {
      const f = line.trim().split(/\s+/);
      const LISTEN = '0A';
      if (f.length > 9 && f[3] === LISTEN && inodes.has(f[9])) return parseInt(f[1].split(':')[1], 16);
    }
  }
  return 0;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

class Driver {
  constructor(base, sessionId, proc) {
    this.base = base;
    this.sessionId = sessionId;
    this.proc = proc;
  }

  static async start({ binary, args = [], env = process.env, timeout = 180000 }) {
    // Port 0: the driver takes a port of its own, and its own sockets say which.
    const proc = spawn('WebKitWebDriver', ['--port=0', '--host=127.0.0.1'], { env, stdio: ['ignore', 'inherit', 'inherit'] });
    let ended = null;
    proc.once('exit', (code, signal) => { ended = `WebKitWebDriver ended (${signal || code})`; });
    const end = Date.now() + 120000;
    let port = 0;
    let base;
    for (;;) {
      if (ended) throw new Error(ended);
      port = port || listeningPort(proc.pid);
      if (port) {
        base = `http://127.0.0.1:${port}`;
        try {
          const r = await fetch(`${base}/status`);
          if (r.ok) break;
        } catch (e) {
          // listening, not answering yet
        }
      }
      if (Date.now() > end) {
        proc.kill('SIGTERM');
        throw new Error('WebKitWebDriver did not start');
      }
      await sleep(100);
    }
    const body = {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } },
      },
    };
    const res = await request(base, 'POST', '/session', body, timeout);
    return new Driver(base, res.sessionId, proc);
  }

  cmd(method, path, body) {
    return request(this.base, method, `/session/${this.sessionId}${path}`, body);
  }

  execute(script, args = []) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }

  async find(css) {
    const v = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    return v[ELEMENT];
  }

  async findAll(css) {
    const v = await this.cmd('POST', '/elements', { using: 'css selector', value: css });
    return v.map((e) => e[ELEMENT]);
  }

  click(id) {
    return this.cmd('POST', `/element/${id}/click`, {});
  }

  text(id) {
    return this.cmd('GET', `/element/${id}/text`);
  }

  async clear(id) {
    return this.cmd('POST', `/element/${id}/clear`, {});
  }

  type(id, text) {
    return this.cmd('POST', `/element/${id}/value`, { text });
  }

  // Polls `fn` until it returns a truthy value.
  async waitFor(what, fn, timeout = 60000) {
    const end = Date.now() + timeout;
    let last;
    for (;;) {
      try {
        const v = await fn();
        if (v) return v;
      } catch (e) {
        last = e;
      }
      if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
      await sleep(200);
    }
  }

  async quit() {
    try {
      await request(this.base, 'DELETE', `/session/${this.sessionId}`);
    } catch (e) {
      // the browser may be gone already
    }
    this.proc.kill('SIGTERM');
  }
}

async function request(base, method, path, body, timeout = 120000) {
  const res = await fetch(base + path, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(timeout),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${path}: ${json.value && json.value.message}`);
  return json.value;
}

module.exports = { Driver, sleep };
