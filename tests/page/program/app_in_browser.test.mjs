// The real engine program's page in a real browser: the program in app
// mode on a fresh simulated PC beside the development service and a
// shadowsocks peer, with no app window, so its browser fallback opens the
// page through the PC's browser command; the page loads with the token of
// that address, connects in gateway mode through the program's control API
// and shows the device's setup, and closing the tab disconnects and ends
// the program with 0.
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import {randomBytes} from 'node:crypto';
import {chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {createServer} from 'node:net';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {createInterface} from 'node:readline';
import {test} from 'node:test';

import {launchBrowser, until, visibleScreens} from '../browser/harness.mjs';

// The program under the sanitizers builds its controller and recovers the
// PC before it serves.
const PATIENCE = 90000;

// A process whose output lines are kept, with its end awaited.
function start(program, args, env) {
  const proc = spawn(program, args, {env: {...process.env, ...env}, stdio: ['ignore', 'pipe', 'pipe']});
  const out = [];
  const err = [];
  createInterface({input: proc.stdout}).on('line', (l) => out.push(l));
  createInterface({input: proc.stderr}).on('line', (l) => err.push(l));
  const ended = new Promise((resolve) => proc.on('exit', (code, signal) => resolve(signal ?? code)));
  return {proc, out, err, ended};
}

async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const {port} = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

test('the program opens its page in the browser, the page connects in gateway mode with its token, and closing the tab disconnects and ends the program with 0', {timeout: 4 * PATIENCE}, async () => {
  const dir = mkdtempSync(join(tmpdir(), 'vx-program-page-'));
  const env = {VX_SIM_MACHINE: join(dir, 'machine')};
  // The PC's browser hands the address it was given to this test.
  const opened = join(dir, 'opened');
  const browserCommand = join(dir, 'browser.sh');
  writeFileSync(browserCommand, `#!/bin/sh\nprintf '%s' "$1" > '${opened}.new' && mv '${opened}.new' '${opened}'\n`);
  chmodSync(browserCommand, 0o755);
  // The node the configuration names, at a public address the PC's
  // outside table answers on the peer's loopback port.
  const password = randomBytes(16).toString('hex');
  const ssPort = await freePort();
  writeFileSync(join(dir, 'shadowsocks.json'), JSON.stringify({
    server: '127.0.0.1', server_port: ssPort, password, method: 'aes-256-gcm', mode: 'tcp_and_udp'}));
  const peer = start('ss-server', ['-c', join(dir, 'shadowsocks.json')], {});
  writeFileSync(join(dir, 'service.json'), JSON.stringify({
    prepare_pc: true,
    pc_browser: browserCommand,
    pc_outside: ['tcp', 'udp'].map((protocol) => ({address: '192.0.2.41', port: 8388, protocol, answered_by_port: ssPort})),
    connectivity_target: {names: ['www.gstatic.com']},
    config_document: {
      inbounds: [{type: 'tun', tag: 'tun-in', address: ['172.19.0.1/30'], auto_route: true}],
      outbounds: [
        {type: 'selector', tag: 'proxy', outbounds: ['shadowsocks']},
        {type: 'shadowsocks', tag: 'shadowsocks', server: '192.0.2.41', server_port: 8388, method: 'aes-256-gcm', password},
        {type: 'direct', tag: 'direct'},
      ],
      route: {final: 'proxy'},
      experimental: {clash_api: {external_controller: `127.0.0.1:${await freePort()}`}},
    },
  }));

  const service = start(process.env.VX_DEVSERVICE, [join(dir, 'service.json')], env);
  let engine;
  let browser;
  try {
    await until(() => service.out.includes('simulated PC ready'), 'the development service', PATIENCE);
    const addr = `127.0.0.1:${await freePort()}`;
    engine = start(process.env.VX_ENGINE_PROGRAM, ['-server', service.out[0], '-serve-addr', addr], env);
    await until(() => existsSync(opened) || engine.proc.exitCode !== null, 'the browser command', PATIENCE);
    const url = readFileSync(opened, 'utf8');
    assert.match(url, new RegExp(`^http://${addr.replace(/\./g, '\\.')}#token=[0-9a-f]{64}$`));
    assert.ok(engine.out.includes(`[vx-engine] WebView2 运行时不可用，改用系统浏览器打开 http://${addr}`), engine.out.join('\n'));

    browser = await launchBrowser();
    const context = await browser.newContext({viewport: {width: 380, height: 640}});
    const page = await context.newPage();
    const answers = [];
    page.on('response', (r) => answers.push({path: new URL(r.url()).pathname, status: r.status()}));
    await page.goto(url);
    // The page read its token and rewrote the address without it.
    await until(async () => (await visibleScreens(page)).join() === 'off', 'the off screen', PATIENCE);
    assert.equal(new URL(page.url()).hash, '');
    assert.ok(answers.some((a) => a.path === '/status' && a.status === 200), JSON.stringify(answers));

    // Gateway mode, chosen and confirmed as a user does.
    await page.click('#mode-chip');
    await page.click('[data-mode="gateway"]');
    await page.click('[data-act="chooser-apply"]');
    await page.click('#off-main');
    await until(async () => (await visibleScreens(page)).join() === 'gateway-confirm', 'the confirmation', PATIENCE);
    await page.click('#gc-start');
    await until(() => answers.some((a) => a.path === '/up'), 'the answer to the connect', PATIENCE);
    assert.deepEqual(answers.filter((a) => a.path === '/up'), [{path: '/up', status: 200}]);
    await until(async () => (await visibleScreens(page)).join() === 'gateway-setup', 'the device\'s setup', PATIENCE);

    await page.close({runBeforeUnload: true});
    const stillRunning = new Promise((r) => setTimeout(() => r('still running'), PATIENCE).unref());
    assert.equal(await Promise.race([engine.ended, stillRunning]), 0, [...engine.out, ...engine.err].join('\n'));
    assert.ok(engine.out.includes('[engine] 已断开'), engine.out.join('\n'));
    assert.ok(answers.every((a) => a.status !== 403), JSON.stringify(answers));
  } finally {
    if (browser) await browser.close();
    if (engine && engine.proc.exitCode === null) {
      engine.proc.kill('SIGKILL');
      await engine.ended;
    }
    for (const p of [service, peer]) {
      p.proc.kill('SIGTERM');
      await p.ended;
    }
    rmSync(dir, {recursive: true, force: true});
  }
});
