'use strict';
// A small W3C WebDriver client for WebKitWebDriver, over plain HTTP on loopback.
const { spawn } = require('node:child_process');
const net = require('node:net');

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

class Driver {
  constructor(base, sessionId, proc) {
    this.base = base;
    this.sessionId = sessionId;
    this.proc = proc;
  }

  static async start({ binary, args = [], env = process.env, timeout = 60000 }) {
    const port = await freePort();
    const proc = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: ['ignore', 'inherit', 'inherit'] });
    const base = `http://127.0.0.1:${port}`;
    const end = Date.now() + 10000;
    for (;;) {
      try {
        const r = await fetch(`${base}/status`);
        if (r.ok) break;
      } catch (e) {
        // not up yet
      }
      if (Date.now() > end) throw new Error('WebKitWebDriver did not start');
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
  async waitFor(what, fn, timeout = 30000) {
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

async function request(base, method, path, body, timeout = 30000) {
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

module.exports = { Driver, freePort, sleep };
