// The real engine program's app window with its page in a real browser:
// the program in app mode on a fresh simulated PC beside the development
// service and a shadowsocks peer, the PC's WebView2 runtime the chromium
// renderer; the page loads from the address the window navigated to, with
// the token in its fragment, connects in gateway mode as a user does, and
// its close button ends the program with 0 after one disconnect.
import assert from 'node:assert/strict';
import {test} from 'node:test';
import {fileURLToPath} from 'node:url';

import {PATIENCE, endPc, freePort, pcReady, preparePc, start} from './program_harness.mjs';

test('in the app window the page loads from the navigated address with its token, connects in gateway mode, and its close button disconnects once and ends the program with 0', {timeout: 4 * PATIENCE}, async () => {
  // The PC's WebView2 runtime: chromium through the renderer, which
  // connects as a user does and then presses the window's close button.
  const renderer = [process.execPath, fileURLToPath(new URL('./window_renderer.mjs', import.meta.url)),
    'screen:off', 'click:#mode-chip', 'click:[data-mode="gateway"]', 'click:[data-act="chooser-apply"]',
    'click:#off-main', 'screen:gateway-confirm', 'click:#gc-start', 'screen:gateway-setup',
    'click:#tb-close'];
  const pc = await preparePc('vx-program-window-', {pc_webview: renderer});
  const {env, service} = pc;
  let engine;
  try {
    await pcReady(pc);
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
    await endPc(pc, engine);
  }
});
