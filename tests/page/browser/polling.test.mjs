// Polling: one poll in flight, a failed or stalled poll shows the unknown
// failure until the next good one, and polls go on during a connect.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {eventually, nextPoll, openPage, record, shareBrowserAndFixture, until, waitScreen} from './harness.mjs';

let browser;
let fixture;
shareBrowserAndFixture((b, f) => {
  browser = b;
  fixture = f;
});

test('a failed poll shows the unknown failure until the next good poll', async () => {
  const {page, context} = await openPage(browser, fixture);
  const failures = [
    {name: 'server error', answer: (route) => route.fulfill({status: 500, body: 'broken'})},
    {name: 'not JSON', answer: (route) => route.fulfill({status: 200, contentType: 'application/json', body: '{"state":'})},
    {name: 'not an object', answer: (route) => route.fulfill({status: 200, contentType: 'application/json', body: '[1]'})},
    {name: 'refused token', answer: (route) => route.fulfill({status: 403, contentType: 'text/plain', body: 'forbidden\n'})},
    {name: 'no answer', answer: (route) => route.abort('connectionreset')},
  ];
  await fixture.status(record());
  for (const f of failures) {
    await nextPoll(page);
    await waitScreen(page, 'off');
    await page.route('**/status', f.answer);
    await nextPoll(page);
    await waitScreen(page, 'error');
    assert.equal(await page.locator('#err-title').innerText(), '操作没有完成', f.name);
    assert.equal(await page.locator('#err-code').innerText(), 'unknown', f.name);
    await nextPoll(page);
    await until(() => fixture.events('failure_presented').length === 1, 'failure_presented');
    await page.unroute('**/status');
    await nextPoll(page);
    await waitScreen(page, 'off');
  }
  // Reported once: the pair (retry count, code) stays the same until a retry.
  assert.equal(fixture.events('failure_presented').length, 1);
  assert.deepEqual(fixture.events('failure_presented')[0].attributes, {
    screen: 'error', failure_code: 'unknown', failure_class: 'user_fixable', retryable: 1, next_action: 'recheck',
  });
  await context.close();
});

test('a poll with no answer after 5 s fails and polling goes on; only one poll is in flight', async () => {
  const {page, context} = await openPage(browser, fixture);
  await fixture.status(record());
  await nextPoll(page);
  await waitScreen(page, 'off');
  await fixture.hold('status');
  const sent = page.polls.sent;
  await page.clock.runFor(1400);
  await until(() => page.polls.sent === sent + 1, 'the held poll');
  // Three more intervals while it is held: no second poll.
  await page.clock.runFor(3 * 1400);
  assert.equal(page.polls.sent, sent + 1);
  await waitScreen(page, 'off');
  await page.clock.runFor(5000 - 4 * 1400 + 1400);
  await waitScreen(page, 'error');
  await fixture.release('status');
  await nextPoll(page);
  await waitScreen(page, 'off');
  await context.close();
});

test('polls go on during a held connect and follow the controller steps', async () => {
  const {page, context} = await openPage(browser, fixture);
  await fixture.status(record());
  await nextPoll(page);
  await fixture.hold('up');
  await page.click('#off-main');
  await until(() => fixture.calls('up').length === 1, 'the connect');
  await waitScreen(page, 'starting');
  const current = () => page.locator('#start-steps li.current').innerText();
  assert.equal(await current(), '启动加速引擎');
  for (const [step, entry] of [['tun_up', '创建专用网络通道'], ['modern_hotspot_start', '开启 WiFi 热点'], ['ics_bind', '把加速网络共享给热点']]) {
    await fixture.status(record({state: 'starting', step, active_mode: 'hotspot'}));
    await nextPoll(page);
    await eventually(async () => assert.equal(await current(), entry, step));
  }
  await fixture.status(record({state: 'on', step: 'connected', active_mode: 'hotspot', clients: 1}));
  await fixture.release('up');
  await waitScreen(page, 'on');
  await context.close();
});
