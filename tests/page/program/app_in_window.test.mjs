// The real engine program's app window with its page in a real browser:
// the program in app mode on a fresh simulated PC beside the development
// service and a shadowsocks peer, the PC's WebView2 runtime the chromium
// renderer; the page loads from the address the window navigated to, with
// the token in its fragment, connects in gateway mode as a user does, and
// its close button ends the program with 0 after one disconnect.
import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import {randomBytes} from 'node:crypto';
import {mkdtempSync, rmSync, writeFileSync} from 'node:fs';
import {createServer} from 'node:net';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {createInterface} from 'node:readline';
import {test} from 'node:test';
import {fileURLToPath} from 'node:url';

import {until} from '../browser/harness.mjs';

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

test('in the app window the page loads from the navigated address with its token, connects in gateway mode, and its close button disconnects once and ends the program with 0', {timeout: 4 * PATIENCE}, async () => {
  const dir = mkdtempSync(join(tmpdir(), 'vx-program-window-'));
  const env = {VX_SIM_MACHINE: join(dir, 'machine')};
  const password = randomBytes(16).toString('hex');
  const ssPort = await freePort();
  writeFileSync(join(dir, 'shadowsocks.json'), JSON.stringify({
    server: '127.0.0.1', server_port: ssPort, password, method: 'aes-256-gcm', mode: 'tcp_and_udp'}));
  const peer = start('ss-server', ['-c', join(dir, 'shadowsocks.json')], {});
  // The PC's WebView2 runtime: chromium through the renderer, which
  // connects as a user does and then presses the window's close button.
  const renderer = [process.execPath, fileURLToPath(new URL('./window_renderer.mjs', import.meta.url)),
    'screen:off', 'click:#mode-chip', 'click:[data-mode="gateway"]', 'click:[data-act="chooser-apply"]',
    'click:#off-main', 'screen:gateway-confirm', 'click:#gc-start', 'screen:gateway-setup',
    'click:#tb-close'];
  writeFileSync(join(dir, 'service.json'), JSON.stringify({
    prepare_pc: true,
    pc_webview: renderer,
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
  try {
    await until(() => service.out.includes('simulated PC ready'), 'the development service', PATIENCE);
    const addr = `127.0.0.1:${await freePort()}`;
    engine = start(process.env.VX_ENGINE_PROGRAM, ['-server', service.out[0], '-serve-addr', addr], env);
    const stillRunning = new Promise((r) => setTimeout(() => r('still running'), 3 * PATIENCE).unref());
    const output = () => [...engine.out, ...engine.err].join('\n');
    assert.equal(await Promise.race([engine.ended, stillRunning]), 0, output());
    const opened = engine.out.find((l) => l.startsWith('[renderer] opened '));
    assert.match(opened ?? '', new RegExp(`^\\[renderer\\] opened http://${addr.replace(/\./g, '\\.')}#token=[0-9a-f]{64}$`), output());
    // The page read its token and took it off the address.
    assert.ok(engine.out.includes('[renderer] hash '), output());
    assert.ok(engine.out.includes('[renderer] screen gateway-setup'), output());
    assert.ok(engine.out.includes('[engine] 已连接 schema_version=1 selector_rank=1'), output());
    assert.equal(engine.out.filter((l) => l === '[engine] 已断开').length, 1, output());
    assert.ok(engine.out.includes('[renderer] window gone'), output());
    // The last upload, the page's own "app_exited" in it, reached the service.
    assert.ok(!engine.err.some((l) => l.startsWith('[vx-engine] telemetry flush deferred')), output());
    assert.ok(!engine.out.some((l) => l.startsWith('[vx-engine] WebView2 运行时不可用')), output());
  } finally {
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
