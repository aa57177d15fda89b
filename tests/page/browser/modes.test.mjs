// Connection modes: the chooser, the confirmation before gateway mode, the
// fallback screen after a failed hotspot, the switch from a waiting hotspot,
// and what a disconnect resets.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {eventually, nextPoll, openPage, record, shareBrowserAndFixture, until, waitScreen} from './harness.mjs';

let browser;
let fixture;
shareBrowserAndFixture((b, f) => {
  browser = b;
  fixture = f;
});

async function fresh(rec = record()) {
  await fixture.status(rec);
  for (const fn of ['up', 'down']) await fixture.result(fn);
  fixture.log.length = 0;
  const opened = await openPage(browser, fixture);
  await waitScreen(opened.page, rec.state === 'on' ? 'wait' : 'off');
  return opened;
}

const chooserOpen = (page) => page.locator('#chooser').isVisible();
const offTexts = (page) => page.evaluate(() => ({
  chip: document.getElementById('mode-chip').textContent.replace(/\s+/g, ' ').trim(),
  lead: document.getElementById('off-lead').innerHTML,
}));

test('the chooser opens on the pending mode, closes without a change, and applies a choice', async () => {
  const {page, context} = await fresh();
  assert.deepEqual(await offTexts(page), {chip: '连接方式 自动 · 热点优先 ›', lead: '点一下，优先创建<br><b>头显专用的加速 WiFi</b>'});
  await page.click('#mode-chip');
  await eventually(async () => assert.equal(await chooserOpen(page), true));
  assert.equal(await page.getByRole('dialog', {name: '选择连接方式'}).count(), 1);
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-mode')), 'auto');
  // Escape, the close button and the backdrop each close it unchanged.
  const closers = [
    () => page.keyboard.press('Escape'),
    () => page.click('#chooser .x-btn'),
    () => page.mouse.click(190, 80),
  ];
  for (const close of closers) {
    if (!(await chooserOpen(page))) await page.click('#off-modes');
    await page.click('[data-mode="hotspot"]');
    await close();
    await eventually(async () => assert.equal(await chooserOpen(page), false));
    assert.equal((await offTexts(page)).chip, '连接方式 自动 · 热点优先 ›');
  }
  await page.click('#mode-chip');
  await page.click('[data-mode="gateway"]');
  assert.equal(await page.locator('[data-mode="gateway"]').getAttribute('aria-checked'), 'true');
  await page.click('[data-act="chooser-apply"]');
  assert.deepEqual(await offTexts(page), {chip: '连接方式 非热点模式 ›', lead: '电脑和设备连接同一个路由器<br><b>不开热点，也能走加速通道</b>'});
  await until(() => fixture.events('connection_mode_selected').length === 1, 'connection_mode_selected');
  assert.deepEqual(fixture.events('connection_mode_selected')[0].attributes, {mode: 'gateway', source: 'chooser'});
  // Reopened, it starts on the selected mode.
  await page.click('#mode-chip');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-mode')), 'gateway');
  await page.keyboard.press('Escape');
  // With gateway selected the start opens the confirmation; cancel sends nothing.
  await page.click('#off-main');
  await waitScreen(page, 'gateway-confirm');
  assert.equal(await page.locator('#gc-start').innerText(), '检测网络并开始');
  await page.click('[data-act="gateway-cancel"]');
  await waitScreen(page, 'off');
  assert.equal(fixture.calls('up').length, 0);
  assert.equal((await offTexts(page)).chip, '连接方式 非热点模式 ›');
  // The confirmed start connects in gateway mode with the gateway progress.
  await fixture.hold('up');
  await page.click('#off-main');
  await page.click('#gc-start');
  await until(() => fixture.calls('up').length === 1, 'the gateway connect');
  assert.deepEqual(fixture.calls('up')[0].args, {mode: 'gateway'});
  await waitScreen(page, 'starting');
  assert.equal(await page.locator('#start-label').innerText(), '正在准备非热点模式');
  assert.equal(await page.locator('#start-steps li.current').innerText(), '检测当前局域网');
  assert.deepEqual(fixture.events('connect_clicked').at(-1).attributes, {screen: 'gateway_confirm', left_bucket: '400mb_1gb'});
  await fixture.release('up');
  await context.close();
});

test('the chooser does not open while on or starting', async () => {
  const {page, context} = await fresh();
  for (const state of ['starting', 'on']) {
    await fixture.status(record({state, step: 'dataplane', active_mode: 'hotspot', clients: 1}));
    await nextPoll(page);
    await page.evaluate(() => document.getElementById('mode-chip').click());
    await page.clock.runFor(50);
    assert.equal(await chooserOpen(page), false, state);
  }
  await context.close();
});

test('a failed hotspot offers gateway mode; a hotspot retry reads as one and is reported', async () => {
  const offer = record({state: 'fallback_offer', step: 'hotspot_start', error_code: 'hotspot_start_failed', active_mode: 'hotspot',
    fallback: {offered: true, reason_code: 'hotspot_start_failed'}});
  const {page, context} = await fresh();
  await fixture.result('up', {error: 'no hotspot', status: offer});
  await page.click('#off-main');
  await waitScreen(page, 'fallback');
  await until(() => fixture.events('gateway_fallback_offered').length === 1, 'the offer');
  assert.deepEqual(fixture.events('gateway_fallback_offered')[0].attributes, {reason_code: 'hotspot_start_failed'});
  assert.equal(await page.locator('#fb-note').isVisible(), false);
  // The same offer polled again is not reported again.
  await nextPoll(page);
  assert.equal(fixture.events('gateway_fallback_offered').length, 1);
  await fixture.hold('up');
  await page.click('[data-act="fallback-retry"]');
  await until(() => fixture.calls('up').length === 2, 'the hotspot retry');
  assert.deepEqual(fixture.calls('up')[1].args, {mode: 'hotspot'});
  assert.deepEqual(fixture.events('hotspot_retry_requested')[0].attributes, {retry_index: 1});
  assert.deepEqual(fixture.events('connect_clicked').at(-1).attributes, {screen: 'fallback', left_bucket: '400mb_1gb'});
  await waitScreen(page, 'starting');
  assert.equal(await page.locator('#start-label').innerText(), '正在重新启动热点');
  await fixture.release('up');
  await waitScreen(page, 'fallback');
  await eventually(async () => assert.equal(await page.locator('#fb-desc').innerText(), '本次热点重试仍未成功。你可以切换到非热点模式，或再次检查后重试。'));
  assert.equal(await page.locator('#fb-note').innerText(), '本次热点重试仍未成功');
  // After the retry the offer counts as new.
  await until(() => fixture.events('gateway_fallback_offered').length === 2, 'the offer after the retry');
  // Switching: accepted, selected, then the confirmation.
  await page.click('[data-act="fallback-gateway"]');
  await waitScreen(page, 'gateway-confirm');
  await until(() => fixture.events('connection_mode_selected').length === 1, 'the mode');
  await until(() => fixture.events('gateway_fallback_accepted').length === 1, 'the acceptance');
  assert.deepEqual(fixture.events('gateway_fallback_accepted')[0].attributes, {reason_code: 'hotspot_start_failed'});
  assert.deepEqual(fixture.events('connection_mode_selected')[0].attributes, {mode: 'gateway', source: 'fallback'});
  // The confirmation stays over the polled offer; cancel goes back to it.
  await nextPoll(page);
  await waitScreen(page, 'gateway-confirm');
  await page.click('[data-act="gateway-cancel"]');
  await waitScreen(page, 'fallback');
  await context.close();
});

test('from a hotspot waiting 120 s, the switch stops it, then connects in gateway mode; a refused stop connects nothing', async () => {
  for (const refused of [false, true]) {
    const waiting = record({state: 'on', step: 'connected', active_mode: 'hotspot', clients: 0});
    const {page, context} = await fresh(waiting);
    await page.clock.runFor(119000);
    await nextPoll(page);
    await nextPoll(page);
    await eventually(async () => assert.equal(await page.locator('#wait-suggest').isVisible(), true));
    await page.click('#wait-suggest');
    await waitScreen(page, 'gateway-confirm');
    assert.equal(await page.locator('#gc-start').innerText(), '停止热点并开始');
    // Still waiting: the confirmation stays.
    await nextPoll(page);
    await waitScreen(page, 'gateway-confirm');
    await fixture.result('down', refused ? {error: 'cannot stop'} : {status: record()});
    await fixture.result('up', {status: record({state: 'starting', step: 'gateway_preflight', active_mode: 'gateway'})});
    await page.click('#gc-start');
    await until(() => fixture.calls('down').length === 1, 'the stop');
    if (refused) {
      await nextPoll(page);
      await page.clock.runFor(500);
      assert.equal(fixture.calls('up').length, 0);
      assert.equal(await page.locator('#gc-start').innerText(), '停止热点并开始');
    } else {
      await until(() => fixture.calls('up').length === 1, 'the gateway connect');
      assert.deepEqual(fixture.calls('up')[0].args, {mode: 'gateway'});
      assert.deepEqual(fixture.sequence().filter((s) => ['event:disconnect_clicked', 'down', 'event:connect_clicked', 'up'].includes(s)),
        ['event:disconnect_clicked', 'down', 'event:connect_clicked', 'up']);
      await until(() => fixture.events('connection_mode_selected').length === 1, 'the mode');
      assert.deepEqual(fixture.events('connection_mode_selected')[0].attributes, {mode: 'gateway', source: 'wait_timeout'});
    }
    await context.close();
  }
});

test('a disconnect returns the mode choice to auto', async () => {
  const {page, context} = await fresh();
  await page.click('#mode-chip');
  await page.click('[data-mode="hotspot"]');
  await page.click('[data-act="chooser-apply"]');
  assert.equal((await offTexts(page)).chip, '连接方式 WiFi 热点 ›');
  await fixture.status(record({state: 'on', step: 'connected', active_mode: 'hotspot', clients: 1}));
  await nextPoll(page);
  await waitScreen(page, 'on');
  await fixture.result('down', {status: record()});
  await page.click('[data-screen="on"] [data-act="stop"]');
  await waitScreen(page, 'off');
  await eventually(async () => assert.equal((await offTexts(page)).chip, '连接方式 自动 · 热点优先 ›'));
  await context.close();
});
