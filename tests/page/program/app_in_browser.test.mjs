// The real engine program's page in a real browser: the program in app
// mode on a fresh simulated PC beside the development service and a
// shadowsocks peer, with no app window, so its browser fallback opens the
// page through the PC's browser command; the page loads with the token of
// that address, connects in gateway mode through the program's control API
// and shows the device's setup, and closing the tab disconnects and ends
// the program with 0.
import assert from 'node:assert/strict';
import {chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {test} from 'node:test';

import {launchBrowser, until, visibleScreens} from '../browser/harness.mjs';
import {PATIENCE, endPc, freePort, pcReady, preparePc, start} from './program_harness.mjs';

test('the program opens its page in the browser, the page connects in gateway mode with its token, and closing the tab disconnects and ends the program with 0', {timeout: 4 * PATIENCE}, async () => {
  // The PC's browser hands the address it was given to this test.
  const commandDir = mkdtempSync(join(tmpdir(), 'vx-program-browser-'));
  const opened = join(commandDir, 'opened');
  const browserCommand = join(commandDir, 'browser.sh');
  writeFileSync(browserCommand, `#!/bin/sh\nprintf '%s' "$1" > '${opened}.new' && mv '${opened}.new' '${opened}'\n`);
  chmodSync(browserCommand, 0o755);
  const pc = await preparePc('vx-program-page-', {pc_browser: browserCommand});
  const {env, service} = pc;
  let engine;
  let browser;
  try {
    await pcReady(pc);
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
    await endPc(pc, engine);
    rmSync(commandDir, {recursive: true, force: true});
  }
});
