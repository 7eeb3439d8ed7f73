'use strict';
// Installing an update from the real window: the start-up check announces a newer version from a
// loopback HTTPS server, the banner's button installs it, and the program restarts as the new
// executable. The package stands in for a new program: it records the arguments it was started
// with. A package signed with another key is refused first and leaves the program as it was.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const https = require('node:https');
const path = require('node:path');
const { Driver } = require('./webdriver');
const { tempHome, startDemoServer, pairingLink, waitForFile } = require('./fixtures');

const binary = process.env.TAVRELUND_UPDATE_BINARY;
const packageFile = process.env.TAVRELUND_UPDATE_PACKAGE;
const material = process.env.TAVRELUND_UPDATE_MATERIAL;
const demoServer = process.env.TAVRELUND_DEMO_SERVER;

const VERSION = '99.0.0';

// Signs `file` with the minisign key `secret`; answers the manifest's form of the signature.
function sign(file, secret, version) {
  const sig = `${file}.${path.basename(secret)}.minisig`;
  execFileSync('minisign', ['-S', '-s', secret, '-m', file, '-x', sig, '-t', `version:${version}`], { stdio: 'ignore' });
  return fs.readFileSync(sig).toString('base64');
}

// Serves the manifest and the package on a port of its own, named to the program in its
// environment. Manifests wait
// for `state.ready`; with `gate` set, the package stops after its first half until the gate's
// promise resolves.
function startUpdateServer(state) {
  const server = https.createServer({
    cert: fs.readFileSync(path.join(material, 'server.pem')),
    key: fs.readFileSync(path.join(material, 'server.key')),
  }, (req, res) => {
    if (req.url === '/downloads/latest.json') {
      state.ready.then(() => {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify(state.manifest()));
      });
    } else if (req.url === '/package') {
      const body = state.package;
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': body.length });
      if (!state.gate) {
        res.end(body);
        return;
      }
      const half = Math.floor(body.length / 2);
      res.write(body.subarray(0, half));
      state.gate.then(() => res.end(body.subarray(half)));
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  return new Promise((resolve, reject) => {
    server.once('error', (e) => reject(new Error(`update server on 127.0.0.1: ${e.message}`)));
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

test('the banner installs a signed update and the program restarts as the new version',
  { skip: !binary || !packageFile || !material || !demoServer }, async () => {
    const dirs = tempHome();
    // Installing replaces the running executable, so the test runs a copy of its own.
    const bin = path.join(dirs.HOME, 'bin');
    fs.mkdirSync(bin);
    const program = path.join(bin, 'tavrelund-connect');
    fs.copyFileSync(binary, program);
    fs.chmodSync(program, 0o755);
    const programBytes = fs.readFileSync(program);
    const restartRecord = path.join(bin, 'restarted-with');

    const packageBytes = fs.readFileSync(packageFile);
    const signed = path.join(dirs.HOME, 'package');
    fs.writeFileSync(signed, packageBytes);
    execFileSync('minisign', ['-G', '-W', '-p', path.join(dirs.HOME, 'other.pub'), '-s', path.join(dirs.HOME, 'other.key')], { stdio: 'ignore' });
    const wrongSignature = sign(signed, path.join(dirs.HOME, 'other.key'), VERSION);
    const goodSignature = sign(signed, path.join(material, 'update.key'), VERSION);

    let pageListens;
    const state = {
      ready: new Promise((r) => { pageListens = r; }),
      signature: wrongSignature,
      package: packageBytes,
      gate: null,
      manifest() {
        return {
          version: VERSION,
          platforms: { 'linux-x86_64': { url: `${this.base}/package`, signature: this.signature } },
        };
      },
    };
    const updates = await startUpdateServer(state);
    state.base = `https://127.0.0.1:${updates.address().port}`;
    const env = { ...process.env, ...dirs, TAVRELUND_UPDATE_ENDPOINT: `${state.base}/downloads/latest.json` };
    let release = () => {};
    let server;
    let d;
    try {
      server = await startDemoServer(demoServer, env);
      const args = ['--automation', pairingLink(server.url)];
      d = await Driver.start({ binary: program, args, env });
      const js = (body) => d.execute(body);
      const banner = (selector) => js(`const e = document.querySelector('.update-banner ${selector}'); return e && e.textContent.trim();`);
      await d.waitFor('the main screen after pairing', () => js("return !!document.querySelector('.app-container')"), 120000);
      // The start-up check announces the update once. A busy machine can take longer to start the
      // page than the program takes to ask, so the manifest waits until the page listens. Its last
      // listener, for "update-install-starting", only writes a console line: that is the probe.
      await js('window.__e2eLines = []; const log = console.log;' +
        "console.log = (...a) => { window.__e2eLines.push(a.join(' ')); log.apply(console, a); }; return true;");
      await d.waitFor('the page to listen for update events', () => js(
        "window.__TAVRELUND_IPC__.event('update-install-starting', null);" +
        "return window.__e2eLines.some((l) => l.startsWith('Update install starting'));"), 120000);
      pageListens();
      await d.waitFor('the update banner', () => js("return !!document.querySelector('.update-banner')"), 60000);
      assert.match(await banner('.text-muted'), new RegExp(`→ ${VERSION.replaceAll('.', '\\.')}$`));

      // Signed with another key: refused after the download, nothing replaced, the button returns.
      await d.click(await d.find('.update-install'));
      const error = await d.waitFor('the error line', () => banner('.update-error'), 60000);
      assert.match(error, /^Update install failed: signature check failed: /);
      await d.find('.update-install');
      assert.deepEqual(fs.readFileSync(program), programBytes);
      assert.deepEqual(fs.readdirSync(bin), ['tavrelund-connect']);

      // Signed with the built-in key: the banner shows the progress while the package is half
      // sent, then the program replaces itself and restarts.
      state.signature = goodSignature;
      state.gate = new Promise((r) => { release = r; });
      await d.click(await d.find('.update-install'));
      await d.waitFor('half the package in the banner', async () =>
        (await banner('.update-progress-text')) === 'Downloading… 50% (0 MB / 0 MB)', 60000);
      assert.equal(await js("return document.querySelector('.update-progress .progress-bar').style.width"), '50%');
      assert.equal(await banner('.update-error'), null);
      release();

      await waitForFile(restartRecord, 60000);
      assert.deepEqual(fs.readFileSync(program), packageBytes);
      const restartedWith = fs.readFileSync(restartRecord, 'utf8').split('\0').slice(0, -1);
      assert.deepEqual(restartedWith.slice(1), args);
    } finally {
      pageListens();
      release();
      if (d) await d.quit();
      if (server) server.proc.kill('SIGTERM');
      updates.close();
      updates.closeAllConnections();
    }
  });
