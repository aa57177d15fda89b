// The screen a status record calls for, exactly one visible, with its
// texts; and the progress list of the starting screen.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {engine, eventually, nextPoll, openPage, record, shareBrowserAndFixture, visibleScreens, waitScreen} from './harness.mjs';

let browser;
let fixture;
shareBrowserAndFixture((b, f) => {
  browser = b;
  fixture = f;
});

const on = (fields) => record({state: 'on', active_mode: 'hotspot', step: 'connected', ...fields});

const screens = [
  {name: 'off', rec: record(), screen: 'off',
    texts: {'#off-main': '开启加速', '#off-duration': '大约需要 10–20 秒，全程自动完成', '#off-balance': '剩余流量 500 MB', '#off-corner': '去充值 ›'}},
  {name: 'on without a device waits', rec: on({clients: 0}), screen: 'wait',
    texts: {'[data-screen="wait"] .status': '热点已就绪 · 等待头显连接', '[data-screen="wait"] .creds': '热点名称quest 密码40962751'}},
  {name: 'on without a device and 150 MB left is low', rec: on({clients: 0, engine: engine({left_mb: 150, used_mb: 850})}), screen: 'low',
    texts: {'#low-estimate': '· 大约还能玩 5 分钟', '[data-screen="low"] .warn-title': '流量快用完了'}},
  {name: 'on with 0 MB left is exhausted', rec: on({clients: 2, engine: engine({left_mb: 0, used_mb: 1000})}), screen: 'exhausted',
    texts: {'[data-screen="exhausted"] .title': '流量已用完', '[data-screen="exhausted"] .desc': '头显已断网。充值后立即恢复加速，无需重装。', '[data-screen="exhausted"] .card': '剩余流量 0 MB'}},
  {name: 'on with 2 devices and 500 MB left', rec: on({clients: 2, engine: engine({left_mb: 2048, used_mb: 2048})}), screen: 'on',
    texts: {'#on-clients': '2', '[data-screen="on"] .banner': '头显已接入所有流量正在走加速通道', '[data-screen="on"] .card': '剩余流量 2.0 GB / 4.0 GB'}},
  {name: 'error with an offered fallback', rec: record({state: 'error', fallback: {offered: true, reason_code: 'hotspot_start_failed'}}), screen: 'fallback',
    texts: {'[data-screen="fallback"] .title': '热点方式不可用'}},
  {name: 'exhausted state', rec: record({state: 'exhausted', engine: engine({left_mb: 0, used_mb: 100})}), screen: 'exhausted', texts: {}},
  {name: 'starting', rec: record({state: 'starting', step: 'dataplane', active_mode: 'hotspot'}), screen: 'starting',
    texts: {'#start-label': '正在准备，请稍候', '#start-hint': '期间请不要关闭电脑的无线功能'}},
  {name: 'an unknown state is off', rec: record({state: 'sleeping'}), screen: 'off', texts: {}},
];

test('each status record shows exactly one screen, with its texts', async () => {
  const {page, context, errors} = await openPage(browser, fixture);
  await waitScreen(page, 'off');
  for (const c of screens) {
    await fixture.status(c.rec);
    await nextPoll(page);
    await waitScreen(page, c.screen);
    await eventually(async () => {
      assert.deepEqual(await visibleScreens(page), [c.screen], c.name);
      for (const [selector, want] of Object.entries(c.texts)) {
        const got = await page.locator(selector).first().evaluate((el) => el.textContent.replace(/\s+/g, ' ').trim());
        assert.equal(got, want, `${c.name}: ${selector}`);
      }
    });
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('values from the status record are inserted as text, never markup', async () => {
  const {page, context} = await openPage(browser, fixture);
  await fixture.status(on({clients: 0, ssid: '<img src=x onerror="window.hit=1">', pass: '<b>p</b>', version: '<i>9</i>'}));
  await nextPoll(page);
  await waitScreen(page, 'wait');
  await eventually(async () => assert.equal(await page.locator('[data-screen="wait"] [data-f="ssid"]').first().innerText(), '<img src=x onerror="window.hit=1">'));
  assert.equal(await page.locator('[data-screen="wait"] [data-f="pass"]').first().innerText(), '<b>p</b>');
  assert.equal(await page.locator('#ver').innerText(), 'v<i>9</i>');
  assert.equal(await page.evaluate(() => document.querySelectorAll('main img, main i b, #ver i').length), 0);
  assert.equal(await page.evaluate(() => window.hit), undefined);
  await context.close();
});

// Entry states of the progress list: ticked, current, waiting.
async function progress(page) {
  return page.evaluate(() => ({
    entries: Array.from(document.querySelectorAll('#start-steps li')).map((li) =>
      (li.classList.contains('done') ? 'done' : li.classList.contains('current') ? 'current' : 'todo') + ':' + li.textContent),
    pct: document.getElementById('start-pct').textContent,
    width: document.getElementById('start-fill').style.width,
  }));
}

test('the progress list follows the subject of each step, and the bar never shows less than 8 %', async () => {
  const {page, context} = await openPage(browser, fixture);
  const hotspot = ['启动加速引擎', '创建专用网络通道', '开启 WiFi 热点', '把加速网络共享给热点'];
  const gateway = ['检测当前局域网', '准备安全直连路由', '启动加速网络通道', '开启并验证电脑转发'];
  const cases = [
    {step: 'foreign_tun_preflight', mode: 'hotspot', list: hotspot, marks: ['current', 'todo', 'todo', 'todo'], pct: '9'},
    {step: 'dataplane', mode: 'hotspot', list: hotspot, marks: ['current', 'todo', 'todo', 'todo'], pct: '9'},
    {step: 'modern_hotspot_start', mode: 'hotspot', list: hotspot, marks: ['done', 'done', 'current', 'todo'], pct: '59'},
    // node_ready after the hotspot start moves the list back to entry 2.
    {step: 'node_ready', mode: 'hotspot', list: hotspot, marks: ['done', 'current', 'todo', 'todo'], pct: '34'},
    {step: 'dhcp_start', mode: 'hotspot', list: hotspot, marks: ['done', 'done', 'done', 'current'], pct: '84'},
    {step: 'connected', mode: 'hotspot', list: hotspot, marks: ['done', 'done', 'done', 'done'], pct: '100'},
    {step: 'gateway_preflight', mode: 'gateway', list: gateway, marks: ['current', 'todo', 'todo', 'todo'], pct: '9'},
    {step: 'tun_up', mode: 'gateway', list: gateway, marks: ['done', 'done', 'current', 'todo'], pct: '59'},
    {step: 'gateway_ready_for_setup', mode: 'gateway', list: gateway, marks: ['done', 'done', 'done', 'done'], pct: '100'},
  ];
  for (const c of cases) {
    await fixture.status(record({state: 'starting', step: c.step, active_mode: c.mode}));
    await nextPoll(page);
    await eventually(async () => {
      const got = await progress(page);
      assert.deepEqual(got.entries, c.list.map((label, i) => `${c.marks[i]}:${label}`), c.step);
      assert.equal(got.pct, c.pct, c.step);
      assert.equal(got.width, `${c.pct}%`, c.step);
    });
  }
  await context.close();
});
