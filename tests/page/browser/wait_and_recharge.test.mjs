// The wait screen's gateway suggestion and the recharge entries with their
// one-shot reports.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {engine, eventually, nextPoll, openPage, record, serviceSite, shareBrowserAndFixture, until, waitScreen} from './harness.mjs';

let browser;
let fixture;
shareBrowserAndFixture((b, f) => {
  browser = b;
  fixture = f;
});

const waiting = (clients = 0) => record({state: 'on', step: 'connected', active_mode: 'hotspot', clients});

test('the wait screen suggests gateway mode only after 120 s in a row without a device', async () => {
  const {page, context} = await openPage(browser, fixture);
  const suggestion = page.locator('#wait-suggest');
  await fixture.status(waiting());
  await nextPoll(page);
  await waitScreen(page, 'wait');
  // 117.9 s of polls without a device: still hidden.
  await page.clock.runFor(115000);
  await nextPoll(page);
  await nextPoll(page);
  assert.equal(await suggestion.isVisible(), false);
  // One poll with a device starts the count again.
  await fixture.status(waiting(1));
  await nextPoll(page);
  await waitScreen(page, 'on');
  await fixture.status(waiting());
  await nextPoll(page);
  await waitScreen(page, 'wait');
  await page.clock.runFor(117000);
  await nextPoll(page);
  assert.equal(await suggestion.isVisible(), false);
  await nextPoll(page);
  await nextPoll(page);
  await eventually(async () => assert.equal(await suggestion.isVisible(), true));
  assert.equal(await suggestion.innerText(), '头显找不到热点？试试非热点模式 ›');
  await context.close();
});

test('an empty balance turns the off screen into a recharge entry; each impression is reported once', async () => {
  await fixture.status(record({machine_id: ' pc 1&x/y ', engine: engine({left_mb: 500, used_mb: 10})}));
  fixture.log.length = 0;
  const {page, context} = await openPage(browser, fixture);
  const site = serviceSite();
  await nextPoll(page);
  await waitScreen(page, 'off');
  await nextPoll(page);
  await until(() => fixture.events('recharge_cta_shown').length === 1, 'the first impression');
  assert.deepEqual(fixture.events('recharge_cta_shown')[0].attributes, {context: 'off_footer', left_bucket: '400mb_1gb'});
  await fixture.status(record({machine_id: ' pc 1&x/y ', engine: engine({left_mb: 0, used_mb: 510})}));
  await nextPoll(page);
  await nextPoll(page);
  await eventually(async () => assert.equal(await page.locator('#off-main').innerText(), '去充值'));
  await until(() => fixture.events('recharge_cta_shown').length === 2, 'the empty impression');
  assert.deepEqual(fixture.events('recharge_cta_shown')[1].attributes, {context: 'off_footer', left_bucket: 'zero'});
  for (const hidden of ['#off-corner', '#off-duration', '#off-modes', '#off-balance']) {
    assert.equal(await page.locator(hidden).isVisible(), false, hidden);
  }
  assert.equal((await page.locator('#off-empty').innerText()).replace(/\s+/g, ' '), '余额不足 去充值 →');
  await page.click('#off-main');
  await until(() => fixture.calls('open').length === 1, 'the link');
  assert.deepEqual(fixture.calls('open')[0].args, {url: `${site}/traffic/index?mchid=pc%201%26x%2Fy`});
  await until(() => fixture.events('recharge_clicked').length === 1, 'recharge_clicked');
  assert.deepEqual(fixture.events('recharge_clicked')[0].attributes, {context: 'off_footer', left_bucket: 'zero'});
  assert.equal(fixture.calls('up').length, 0);
  // Without a machine identifier the entry is the site itself.
  await fixture.status(record({machine_id: undefined, state: 'exhausted', engine: engine({left_mb: 0, used_mb: 510})}));
  await nextPoll(page);
  await waitScreen(page, 'exhausted');
  await page.click('[data-screen="exhausted"] .main-btn');
  await until(() => fixture.calls('open').length === 2, 'the second link');
  assert.deepEqual(fixture.calls('open')[1].args, {url: site});
  await until(() => fixture.events('recharge_clicked').length === 2, 'recharge_clicked');
  assert.equal(fixture.events('recharge_clicked')[1].attributes.context, 'exhausted');
  await context.close();
});
