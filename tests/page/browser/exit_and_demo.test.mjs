// Leaving: the close button, a browser reload, the host window's controls;
// and the demonstration mode, which calls nothing.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {eventually, openPage, record, shareBrowserAndFixture, until, waitScreen} from './harness.mjs';

let browser;
let fixture;
shareBrowserAndFixture((b, f) => {
  browser = b;
  fixture = f;
});

test('in a browser the close button reports app_exited, then posts /exit; a reload posts /exit alone', async () => {
  await fixture.status(record());
  {
    const {page, context} = await openPage(browser, fixture);
    await waitScreen(page, 'off');
    fixture.log.length = 0;
    await page.click('#tb-close');
    await until(() => fixture.calls('exit').length === 1, '/exit');
    assert.deepEqual(fixture.sequence().filter((c) => c === 'event:app_exited' || c === 'exit'), ['event:app_exited', 'exit']);
    assert.deepEqual(fixture.events('app_exited')[0].attributes, {last_screen: 'off', terminal_stage: 'none', uptime_bucket: 'unknown'});
    await context.close();
  }
  {
    const {page, context} = await openPage(browser, fixture);
    await waitScreen(page, 'off');
    fixture.log.length = 0;
    await page.reload();
    await until(() => fixture.calls('exit').length === 1, '/exit on reload');
    assert.equal(fixture.events('app_exited').length, 0);
    await context.close();
  }
});

test('in the app window the controls go to the host, and leaving posts nothing', async () => {
  await fixture.status(record());
  const bind = () => {
    window.hostCalls = [];
    window.winctl = (what) => window.hostCalls.push(what);
  };
  const {page, context} = await openPage(browser, fixture, {bind});
  await waitScreen(page, 'off');
  fixture.log.length = 0;
  await page.mouse.move(60, 20);
  await page.mouse.down();
  await page.mouse.up();
  await page.click('#tb-min');
  await page.click('#tb-close');
  await eventually(async () => assert.deepEqual(await page.evaluate(() => window.hostCalls), ['drag', 'min', 'close']));
  assert.equal(fixture.events('app_exited').length, 1);
  await page.goto(`${fixture.origin}/#token=${fixture.token}`);
  await waitScreen(page, 'off');
  assert.equal(fixture.calls('exit').length, 0);
  await context.close();
});

test('the demonstration mode sends no status, connect, disconnect or UI event request', async () => {
  const {page, context, requests} = await openPage(browser, fixture, {query: 'demo=auto'});
  await page.clock.runFor(1000);
  await waitScreen(page, 'off');
  await page.clock.runFor(2000);
  await waitScreen(page, 'starting');
  await page.clock.runFor(7000);
  await waitScreen(page, 'wait');
  await page.clock.runFor(5000);
  await waitScreen(page, 'on');
  await page.click('[data-screen="on"] [data-act="stop"]');
  await page.clock.runFor(1000);
  await waitScreen(page, 'off');
  await page.click('#off-main');
  await page.clock.runFor(1000);
  await waitScreen(page, 'starting');
  const calls = requests.map((r) => new URL(r.url()).pathname).filter((p) => p !== '/');
  assert.deepEqual(calls, []);
  assert.equal(fixture.calls('status').length, 0);
  await context.close();
});

test('each demonstration scene shows its screen', async () => {
  const scenes = [
    ['demo=fallback', 'fallback'],
    ['demo=gateway-setup', 'gateway-setup'],
    ['demo=gateway-connected', 'gateway-connected'],
    ['demo=error&step=tun_up', 'error'],
    ['demo=on&left=100', 'low'],
    ['demo=on&clients=0', 'wait'],
    ['demo=exhausted', 'exhausted'],
  ];
  for (const [query, screen] of scenes) {
    const {page, context} = await openPage(browser, fixture, {query});
    await page.clock.runFor(1000);
    await waitScreen(page, screen);
    if (screen === 'error') assert.equal(await page.locator('#err-title').innerText(), '网络通道没建起来');
    await context.close();
  }
});
