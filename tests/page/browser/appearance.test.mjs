// Accessibility and fit: axe-core on every screen finds nothing serious,
// every control has a name, the main action works from the keyboard and
// no text leaves its box at 380 x 640. With VX_PAGE_SCREENS set, a
// screenshot of each screen is written there.
import assert from 'node:assert/strict';
import {mkdirSync, readFileSync} from 'node:fs';
import {createRequire} from 'node:module';
import {join} from 'node:path';
import {test} from 'node:test';

import {engine, eventually, nextPoll, openPage, pageTable, record, shareBrowserAndFixture, until, waitScreen} from './harness.mjs';

const require = createRequire(import.meta.url);
const AXE = readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const SHOTS = process.env.VX_PAGE_SCREENS || '';

let browser;
let fixture;
shareBrowserAndFixture((b, f) => {
  browser = b;
  fixture = f;
});
if (SHOTS) mkdirSync(SHOTS, {recursive: true});

const gatewaySetup = (fields) => ({
  setup_ready: true, ip_address: '192.168.31.207', prefix_length: 24, subnet_mask: '255.255.255.0',
  default_gateway: '192.168.31.15', dns: '8.8.8.8', candidate_index: 2, candidate_count: 8,
  device_count: 0, l2_observed: false, l3_verified: false, detection_state: 'ready', ...fields,
});
const on = (fields) => record({state: 'on', step: 'connected', active_mode: 'hotspot', ssid: 'quest-5G-living-room', ...fields});

export const SCREENS = [
  ['off', record()],
  ['starting', record({state: 'starting', step: 'tun_up', active_mode: 'hotspot'})],
  ['wait', on({clients: 0})],
  ['on', on({clients: 3, engine: engine({left_mb: 40960, used_mb: 20480, down: 123456789, up: 2345678})})],
  ['low', on({clients: 1, engine: engine({left_mb: 120, used_mb: 61320})})],
  ['exhausted', record({state: 'exhausted', engine: engine({left_mb: 0, used_mb: 61440})})],
  ['error', record({state: 'error', step: 'ics_bind', error_code: 'ics_bind_failed'})],
  ['fallback', record({state: 'fallback_offer', step: 'hotspot_start', error_code: 'hotspot_start_failed', fallback: {offered: true, reason_code: 'hotspot_start_failed'}})],
  // The connected screen first: once the setup screen was shown it stays
  // until a detection finds a device.
  ['gateway-connected', record({state: 'on', step: 'gateway_ready_for_setup', active_mode: 'gateway', configured_mode: 'gateway', gateway_setup: gatewaySetup({device_count: 2, l2_observed: true, detection_state: 'observed'})})],
  ['gateway-setup', record({state: 'on', step: 'gateway_ready_for_setup', active_mode: 'gateway', configured_mode: 'gateway', gateway_setup: gatewaySetup()})],
];

// What axe-core finds at the serious or critical level, and every element
// whose content is wider or taller than its box, or that leaves the window.
async function inspect(page) {
  await page.clock.resume();
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({content: AXE});
  const violations = await page.evaluate(async () => {
    const result = await window.axe.run(document, {resultTypes: ['violations']});
    return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
  });
  const overflow = await page.evaluate(() => {
    const bad = [];
    const roots = [document.getElementById('titlebar'),
      ...Array.from(document.querySelectorAll('.screen, .sheet')).filter((s) => !s.hidden)];
    for (const root of roots) {
      for (const el of [root, ...root.querySelectorAll('*')]) {
        if (el.closest('[hidden]') || el.closest('svg')) continue;
        const r = el.getBoundingClientRect();
        if (r.width === 0 && r.height === 0) continue;
        const name = `${el.tagName.toLowerCase()}#${el.id}.${el.className} "${el.textContent.trim().slice(0, 20)}"`;
        if (el.scrollWidth > el.clientWidth + 1 && el.clientWidth > 0) bad.push(`wide ${name}`);
        if (el.scrollHeight > el.clientHeight + 1 && el.clientHeight > 0 && getComputedStyle(el).overflowY !== 'visible') bad.push(`tall ${name}`);
        if (r.right > window.innerWidth + 0.5 || r.bottom > window.innerHeight + 0.5 || r.left < -0.5) bad.push(`outside ${name}`);
      }
    }
    return bad;
  });
  return {violations, overflow};
}

async function shoot(page, name) {
  if (SHOTS) await page.screenshot({path: join(SHOTS, `${name}.png`)});
}

test('every screen passes axe-core, fits the window and names its controls', async () => {
  const {page, context} = await openPage(browser, fixture);
  for (const [name, rec] of SCREENS) {
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await fixture.status(rec);
    await nextPoll(page);
    await waitScreen(page, name);
    await page.clock.runFor(500);
    const found = await inspect(page);
    await shoot(page, name);
    assert.deepEqual(found.violations, [], name);
    assert.deepEqual(found.overflow, [], name);
  }
  for (const label of ['最小化', '关闭']) {
    assert.equal(await page.getByRole('button', {name: label, exact: true}).count() >= 1, true, label);
  }
  await context.close();
});

test('the chooser and the confirmation pass axe-core too', async () => {
  const {page, context} = await openPage(browser, fixture);
  await fixture.status(record());
  await nextPoll(page);
  await waitScreen(page, 'off');
  await page.click('#mode-chip');
  await eventually(async () => assert.equal(await page.locator('#chooser').isVisible(), true));
  let found = await inspect(page);
  assert.deepEqual(found.violations, [], 'chooser');
  assert.deepEqual(found.overflow, [], 'chooser');
  await shoot(page, 'chooser');
  await page.click('[data-mode="gateway"]');
  await page.click('[data-act="chooser-apply"]');
  await page.click('#off-main');
  await waitScreen(page, 'gateway-confirm');
  found = await inspect(page);
  assert.deepEqual(found.violations, [], 'gateway-confirm');
  assert.deepEqual(found.overflow, [], 'gateway-confirm');
  await shoot(page, 'gateway-confirm');
  await context.close();
});

test('the main action works from the keyboard', async () => {
  fixture.log.length = 0;
  const {page, context} = await openPage(browser, fixture);
  await fixture.status(record());
  await fixture.result('up', {status: on({clients: 1})});
  await nextPoll(page);
  await waitScreen(page, 'off');
  for (let i = 0; i < 12 && !(await page.evaluate(() => document.activeElement.id === 'off-main')); i++) {
    await page.keyboard.press('Tab');
  }
  assert.equal(await page.evaluate(() => document.activeElement.id), 'off-main');
  await page.keyboard.press('Enter');
  await until(() => fixture.calls('up').length === 1, 'the connect');
  await waitScreen(page, 'on');
  await fixture.result('up');
  await context.close();
});

test('the message of each of the 50 failures fits the window', async () => {
  const {page, context} = await openPage(browser, fixture);
  const shot = new Set();
  for (const [code, , , , key] of pageTable('FAILURE_ROWS')) {
    await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
    await fixture.status(record({state: 'error', step: 'dataplane', error_code: code, machine_id: 'pc-0001'}));
    await nextPoll(page);
    await waitScreen(page, 'error');
    await eventually(async () => assert.equal(await page.locator('#err-code').innerText(), code));
    const found = await inspect(page);
    if (!shot.has(key)) {
      shot.add(key);
      await shoot(page, `error-${key}`);
    }
    assert.deepEqual(found.overflow, [], code);
    assert.deepEqual(found.violations, [], code);
  }
  await context.close();
});

test('the failure action and the support link are reached from the keyboard', async () => {
  await fixture.status(record({state: 'error', step: 'tun_up', error_code: 'tun_start_failed'}));
  fixture.log.length = 0;
  const {page, context} = await openPage(browser, fixture);
  await waitScreen(page, 'error');
  const reached = new Set();
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press('Tab');
    reached.add(await page.evaluate(() => document.activeElement.id));
  }
  assert.ok(reached.has('err-action') && reached.has('err-support'), [...reached].join(' '));
  await page.focus('#err-support');
  await page.keyboard.press('Enter');
  await until(() => fixture.calls('open').length === 1, 'the support link');
  await context.close();
});

test('the on screen shows the rates between two polls, their bars and the running time', async () => {
  const on = (down, up) => record({state: 'on', step: 'connected', active_mode: 'hotspot', clients: 2,
    engine: engine({down, up, left_mb: 1000, used_mb: 3000})});
  await fixture.status(on(0, 0));
  const {page, context} = await openPage(browser, fixture);
  await waitScreen(page, 'on');
  const shown = () => page.evaluate(() => ({
    down: document.getElementById('rate-down').textContent,
    up: document.getElementById('rate-up').textContent,
    bars: Array.from(document.querySelectorAll('#spark-down i'), (b) => b.style.height),
    fill: document.getElementById('on-fill').style.width,
    uptime: document.getElementById('on-uptime').textContent,
  }));
  await nextPoll(page);
  // 1.45 s later: 36.25 MB down, 362.5 kB up; with reduced motion the
  // numbers jump to the rate at once.
  await fixture.status(on(36250000, 362500));
  await nextPoll(page);
  await eventually(async () => {
    const s = await shown();
    assert.equal(s.down, '200');
    assert.equal(s.up, '2.0');
    assert.deepEqual(s.bars, ['8%', '8%', '8%', '8%', '8%', '8%', '100%']);
    assert.equal(s.fill, '25%');
  });
  await fixture.status(on(36250000 + 18125000, 362500));
  await nextPoll(page);
  await eventually(async () => {
    const s = await shown();
    assert.equal(s.down, '100');
    assert.equal(s.up, '0.0');
    assert.deepEqual(s.bars, ['8%', '8%', '8%', '8%', '8%', '100%', '50%']);
  });
  await page.clock.runFor(3000);
  await eventually(async () => assert.match((await shown()).uptime, /^00:00:0[6-8]$/));
  await context.close();
});
