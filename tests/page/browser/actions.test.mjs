// Connect and disconnect: the events that precede each call, one action at
// a time, and what a failed call shows.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {engine, eventually, nextPoll, openPage, record, shareBrowserAndFixture, until, waitScreen} from './harness.mjs';

let browser;
let fixture;
shareBrowserAndFixture((b, f) => {
  browser = b;
  fixture = f;
});

const on = (fields) => record({state: 'on', step: 'connected', active_mode: 'hotspot', ...fields});

test('a disconnect reports first, then posts /down; a click while busy sends nothing', async () => {
  const {page, context} = await openPage(browser, fixture);
  await fixture.status(on({clients: 70}));
  await nextPoll(page);
  await waitScreen(page, 'on');
  await fixture.hold('down');
  await fixture.result('down', {status: record()});
  const start = fixture.log.length;
  await page.click('[data-screen="on"] [data-act="stop"]');
  await until(() => fixture.calls('down').length === 1, 'the disconnect');
  await page.click('[data-screen="on"] [data-act="stop"]');
  await page.clock.runFor(100);
  await fixture.release('down');
  await waitScreen(page, 'off');
  const calls = fixture.log.slice(start).filter((l) => l.call && l.call !== 'status')
    .map((l) => (l.call === 'ui_event' ? l.args.event_name : l.call));
  assert.deepEqual(calls.filter((c) => c === 'disconnect_clicked' || c === 'down'), ['disconnect_clicked', 'down']);
  assert.deepEqual(fixture.events('disconnect_clicked').at(-1).attributes, {uptime_bucket: 'unknown', client_count: 64});
  await fixture.result('down');
  await context.close();
});

test('a connect reports the screen and the left bucket, then posts the selected mode', async () => {
  const {page, context} = await openPage(browser, fixture);
  await fixture.status(record({engine: engine({left_mb: 30, used_mb: 10})}));
  await nextPoll(page);
  await fixture.result('up', {status: on({clients: 1})});
  const start = fixture.log.length;
  await page.click('#off-main');
  await waitScreen(page, 'on');
  const calls = fixture.log.slice(start).filter((l) => l.call === 'up' || (l.call === 'ui_event' && l.args.event_name === 'connect_clicked'));
  assert.deepEqual(calls.map((l) => l.call), ['ui_event', 'up']);
  assert.deepEqual(calls[0].args.attributes, {screen: 'off', left_bucket: 'lt_50mb'});
  assert.deepEqual(calls[1].args, {mode: 'auto'});
  await fixture.result('up');
  await context.close();
});

test('a failed call shows what its answer says', async () => {
  const cases = [
    {name: 'a failed connect with a failure status', fn: 'up', from: record(),
      result: {error: 'boom', status: record({state: 'error', step: 'hotspot_start', error_code: 'hotspot_start_failed', ssid: 'secret'})},
      screen: 'error', title: '热点没能开起来'},
    {name: 'a failed connect that offers the fallback', fn: 'up', from: record(),
      result: {error: 'boom', status: record({state: 'fallback_offer', step: 'hotspot_start', fallback: {offered: true, reason_code: 'hotspot_start'}})},
      screen: 'fallback'},
    {name: 'a refused disconnect', fn: 'down', from: on({clients: 1}), result: {error: 'busy'}, screen: 'error', title: '操作没有完成'},
  ];
  for (const c of cases) {
    const {page, context} = await openPage(browser, fixture);
    await fixture.status(c.from);
    await nextPoll(page);
    await fixture.result(c.fn, c.result);
    // The poll that follows the answer never answers, so the answer's
    // screen stays.
    await page.route('**/status', () => {});
    await page.click(c.fn === 'up' ? '#off-main' : '[data-screen="on"] [data-act="stop"]');
    await until(() => fixture.log.some((l) => l.returned === c.fn), `${c.name}: the call`);
    await waitScreen(page, c.screen).catch((e) => { throw new Error(`${c.name}: ${e.message}`); });
    if (c.title) await eventually(async () => assert.equal(await page.locator('#err-title').innerText(), c.title, c.name));
    await fixture.result(c.fn);
    fixture.log.length = 0;
    await context.close();
  }
});

test('a UI event gets a second try with the same identifier, and an action goes on when both fail', async () => {
  await fixture.status(record());
  fixture.log.length = 0;
  const {page, context} = await openPage(browser, fixture);
  await waitScreen(page, 'off');
  const tries = [];
  await page.route('**/ui-event', async (route) => {
    const body = JSON.parse(route.request().postData());
    if (body.event_name !== 'connect_clicked') return route.continue();
    tries.push(body.event_id);
    return tries.length === 1 ? route.fulfill({status: 500, body: 'busy'}) : route.continue();
  });
  await fixture.hold('up');
  await page.click('#off-main');
  await until(() => fixture.calls('up').length === 1, 'the connect');
  assert.equal(tries.length, 2);
  assert.equal(tries[0], tries[1]);
  assert.match(tries[0], /^[0-9a-f]{64}$/);
  assert.deepEqual(fixture.calls('ui_event').filter((l) => l.args.event_name === 'connect_clicked').map((l) => l.args.event_id), [tries[0]]);
  await fixture.result('up', {error: 'no', status: record({state: 'error', step: 'dataplane', error_code: 'core_start_failed'})});
  await fixture.release('up');
  await waitScreen(page, 'error');
  // Every try refused: the retry still posts /up.
  await page.unroute('**/ui-event');
  await page.route('**/ui-event', (route) => route.fulfill({status: 503, body: 'no'}));
  await page.click('#err-action');
  await page.clock.runFor(800);
  await until(() => fixture.calls('up').length === 2, 'the retry without its reports');
  await fixture.result('up');
  await context.close();
});
